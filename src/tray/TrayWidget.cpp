#include "tray/TrayWidget.h"

#include "store/Library.h"
#include "store/VaultSession.h"
#include "tray/CategorySheet.h"
#include "tray/CredentialScanSheet.h"
#include "tray/ExpandedClipPreview.h"
#include "tray/ThumbnailCache.h"
#include "tray/TrayCardStrip.h"
#include "tray/TrayHeader.h"
#include "tray/TrayRowModel.h"
#include "tray/TrayView.h"
#include "widgets/CredentialNotice.h"
#include "widgets/FormWidgets.h"
#include "widgets/SymbolIcon.h"
#include "widgets/SyncDetailsView.h"
#include "widgets/VaultLockedView.h"
#include "widgets/WindowKeyboard.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace quorvel {

namespace {

const QColor indigo(0x58, 0x56, 0xd6);

// The panel's row for a credential notice: what happened, the way back out of the Vault, the way in.
QWidget* credentialBanner(TrayView& view, const CredentialNotices::Notice& notice, QWidget* parent)
{
    auto* banner = new QFrame(parent);
    banner->setObjectName(QStringLiteral("credentialBanner"));
    QColor fill = indigo;
    fill.setAlphaF(0.12);
    banner->setStyleSheet(QStringLiteral("#credentialBanner { background: %1; border-radius: 8px; }")
                              .arg(fill.name(QColor::HexArgb)));
    banner->setAccessibleName(CredentialNotice::headline(notice));
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(10);
    auto* shield = new QLabel(banner);
    shield->setPixmap(
        SymbolIcon::pixmap(QStringLiteral("lock.shield.fill"), 18, indigo, banner->devicePixelRatioF()));
    row->addWidget(shield);
    auto* texts = new QLabel(
        CredentialNotice::headline(notice) + QLatin1Char('\n') + CredentialNotice::detail(notice), banner);
    texts->setTextFormat(Qt::PlainText);
    row->addWidget(texts, 1);
    StoreParts& store = view.store();
    if (notice.isProtected) {
        auto* moveOut = new QPushButton(QStringLiteral("Move it out"), banner);
        moveOut->setFocusPolicy(Qt::NoFocus);
        QObject::connect(moveOut, &QPushButton::clicked, &store,
                         [&store] { spawn(store.owned(store.notices().undoRouting())); });
        row->addWidget(moveOut);
        auto* open = new QPushButton(QStringLiteral("Open Vault"), banner);
        open->setFlat(true);
        open->setFocusPolicy(Qt::NoFocus);
        QObject::connect(open, &QPushButton::clicked, &view, &TrayView::openVaultFromNotice);
        row->addWidget(open);
    }
    auto* close = new QToolButton(banner);
    close->setIcon(SymbolIcon::icon(QStringLiteral("xmark"), banner->palette().color(QPalette::ButtonText)));
    close->setAutoRaise(true);
    close->setFocusPolicy(Qt::NoFocus);
    close->setAccessibleName(QStringLiteral("Dismiss"));
    QObject::connect(close, &QToolButton::clicked, &store.notices(), &CredentialNotices::dismiss);
    row->addWidget(close);
    return banner;
}

} // namespace

TrayWidget::TrayWidget(TrayView& view, bool translucent, QWidget* parent)
    : QWidget(parent), m_view(view), m_translucent(translucent),
      m_thumbnails(new ThumbnailCache(ThumbnailCache::panelLimits, {}, this)),
      m_header(new TrayHeader(view, this)), m_fileNotice(new QLabel(this)),
      m_fileNoticeRow(new QWidget(this)), m_bannerSlot(new QWidget(this)), m_region(new QStackedWidget(this)),
      m_locked(new VaultLockedView(this)), m_empty(new QWidget(this)), m_emptySymbol(new QLabel(m_empty)),
      m_emptyTitle(new QLabel(m_empty)),
      m_signIn(new QPushButton(QStringLiteral("Sign in to sync your computers and phones"), m_empty)),
      m_stripPage(new QWidget(this)), m_strip(new TrayCardStrip(view, *m_thumbnails, m_stripPage))
{
    setAcceptDrops(true);
    setAccessibleName(QStringLiteral("Clipboard"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TranslucentBackground, translucent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    column->addWidget(m_header);

    auto* noticeRow = new QHBoxLayout(m_fileNoticeRow);
    noticeRow->setContentsMargins(8, 0, 8, 0);
    m_fileNotice->setTextFormat(Qt::PlainText);
    m_fileNotice->setWordWrap(true);
    noticeRow->addWidget(m_fileNotice, 1);
    auto* dismissNotice = new QPushButton(QStringLiteral("Dismiss"), m_fileNoticeRow);
    dismissNotice->setFocusPolicy(Qt::NoFocus);
    connect(dismissNotice, &QPushButton::clicked, this, [this] {
        if (m_view.browser().fileCards()) {
            m_view.browser().fileCards()->clearNotice();
        }
    });
    noticeRow->addWidget(dismissNotice);
    column->addWidget(m_fileNoticeRow);
    auto* bannerLayout = new QVBoxLayout(m_bannerSlot);
    bannerLayout->setContentsMargins(8, 0, 8, 0);
    column->addWidget(m_bannerSlot);

    connect(m_locked, &VaultLockedView::unlockRequested, &view.browser(), &LibraryBrowser::unlockVault);
    m_region->addWidget(m_locked);

    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setSpacing(12);
    emptyColumn->addStretch();
    m_emptySymbol->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(m_emptySymbol);
    QFont headline = m_emptyTitle->font();
    headline.setBold(true);
    m_emptyTitle->setFont(headline);
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(m_emptyTitle);
    m_signIn->setFocusPolicy(Qt::NoFocus);
    connect(m_signIn, &QPushButton::clicked, &view.browser(), &LibraryBrowser::openSettings);
    emptyColumn->addWidget(m_signIn, 0, Qt::AlignCenter);
    emptyColumn->addStretch();
    m_region->addWidget(m_empty);

    auto* stripRow = new QHBoxLayout(m_stripPage);
    stripRow->setContentsMargins(0, 0, 0, 0);
    stripRow->addWidget(m_strip, 1);
    m_region->addWidget(m_stripPage);
    column->addWidget(m_region, 1);
    connect(m_strip, &TrayCardStrip::previewRequested, this, &TrayWidget::openPreview);
    connect(m_strip, &TrayCardStrip::sheetOpened, this, [this](QDialog* sheet) { m_previews.append(sheet); });

    connect(&view, &TrayView::rowsChanged, this, &TrayWidget::redrawRegion);
    for (auto signal : {&LibraryBrowser::viewChanged, &LibraryBrowser::searchChanged}) {
        connect(&view.browser(), signal, this, &TrayWidget::redrawRegion);
    }
    connect(&view.browser().searchModel(), &TraySearchModel::busyChanged, this, &TrayWidget::redrawRegion);
    connect(&view.browser().searchModel(), &TraySearchModel::totalChanged, this, &TrayWidget::redrawRegion);
    VaultSession& vault = view.store().vault();
    connect(&vault, &VaultSession::authenticatingChanged, this, &TrayWidget::redrawRegion);
    connect(&view.store().library(), &Library::pairingChanged, this, &TrayWidget::redrawRegion);
    connect(&vault, &VaultSession::unlockedChanged, this, &TrayWidget::redrawRegion);
    connect(&vault, &VaultSession::unlockedChanged, m_thumbnails, [this] {
        if (!m_view.store().vault().unlocked()) {
            m_thumbnails->forgetVaultImages();
        }
    });
    connect(&view.store().notices(), &CredentialNotices::noticeChanged, this, &TrayWidget::redrawNotices);
    if (view.browser().fileCards()) {
        connect(view.browser().fileCards(), &TrayFileCards::noticeChanged, this, &TrayWidget::redrawNotices);
    }
    // The sheets, the alert and the focus are the browser's and the panel's own both.
    connect(&view.browser(), &LibraryBrowser::sheetsChanged, this, &TrayWidget::syncSheets);
    connect(&view, &TrayView::sheetsChanged, this, &TrayWidget::syncSheets);
    connect(&view.browser(), &LibraryBrowser::alertChanged, this, &TrayWidget::syncAlert);
    connect(&view, &TrayView::alertChanged, this, &TrayWidget::syncAlert);
    // Queued: Qt names the new active window only after it has told of the new focus window.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &TrayWidget::syncAlert, Qt::QueuedConnection);
    auto takeFocus = [this] {
        if (m_view.trayFocused() && !m_view.browser().searching() && isVisible()) {
            setFocus();
        }
    };
    connect(&view.browser(), &LibraryBrowser::focusChanged, this, takeFocus);
    connect(&view, &TrayView::focusChanged, this, takeFocus);
    // The content keeps the keys after any click: a control that takes the focus gives it back at once, and
    // a focused control that is deleted (the tab row is rebuilt on every switch) does not leave it nowhere.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!isVisible() || (now && now->window() != window())) {
            return;
        }
        const bool lost = !now && window()->isActiveWindow();
        const bool taken = now && now != this && isAncestorOf(now) && !qobject_cast<QLineEdit*>(now);
        if (lost || taken) {
            setFocus();
        }
    });
    redrawRegion();
    redrawNotices();
}

TrayWidget::~TrayWidget()
{
    // Hiding while this widget is destroyed moves the focus, which the view reports: nothing of this widget
    // may answer once its own destructor has run.
    disconnect(&m_view, nullptr, this, nullptr);
    disconnect(&m_view.browser(), nullptr, this, nullptr);
    m_view.store().disconnectReceiver(this);
    disconnect(qApp, nullptr, this, nullptr);
    if (m_view.browser().fileCards()) {
        disconnect(m_view.browser().fileCards(), nullptr, this, nullptr);
    }
}

QWidget* TrayWidget::currentRegion() const
{
    return m_region->currentWidget();
}

QMessageBox* TrayWidget::alert() const
{
    return m_alert;
}

QDialog* TrayWidget::openSheet() const
{
    for (QDialog* sheet : std::initializer_list<QDialog*>{m_categorySheet, m_renameSheet, m_scanSheet,
                                                          m_syncDetails, m_collectionComposer}) {
        if (sheet) {
            return sheet;
        }
    }
    return nullptr;
}

void TrayWidget::redrawRegion()
{
    const TrayView::Region region = m_view.region();
    m_locked->setWorking(m_view.store().vault().authenticating());
    if (region == TrayView::Region::LockedVault) {
        m_region->setCurrentWidget(m_locked);
        return;
    }
    if (region == TrayView::Region::Empty) {
        const TrayEmptyState state = m_view.emptyState();
        m_emptySymbol->setPixmap(SymbolIcon::pixmap(
            state.symbol, 38, palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
        m_emptyTitle->setText(state.title);
        m_signIn->setVisible(state.offersSignIn);
        m_region->setCurrentWidget(m_empty);
        return;
    }
    // "Show more" is the strip's last element, after the cards.
    m_strip->rows().setTrailer(m_view.browser().searchModel().hasMore()
                                   ? std::optional(m_view.browser().showMoreTitle())
                                   : std::nullopt);
    m_region->setCurrentWidget(m_stripPage);
}

void TrayWidget::redrawNotices()
{
    const std::optional<QString> notice =
        m_view.browser().fileCards() ? m_view.browser().fileCards()->notice() : std::nullopt;
    m_fileNoticeRow->setVisible(notice.has_value());
    m_fileNotice->setText(notice.value_or(QString()));

    QLayout* slot = m_bannerSlot->layout();
    while (QLayoutItem* item = slot->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto& credential = m_view.store().notices().notice();
    m_bannerSlot->setVisible(credential.has_value());
    if (credential) {
        slot->addWidget(credentialBanner(m_view, *credential, m_bannerSlot));
    }
}

template <typename Sheet> void TrayWidget::present(QPointer<Sheet>& sheet, bool wanted)
{
    if (wanted && !sheet) {
        sheet = new Sheet(m_view, this);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    } else if (!wanted && sheet) {
        // Closed by the state (saved, created, moved, or the Vault locked): the dialog's own rejection would
        // report a cancel, so it goes quietly.
        sheet->disconnect(&m_view);
        sheet->disconnect(&m_view.browser());
        sheet->close();
    }
}

void TrayWidget::syncSheets()
{
    present(m_categorySheet, m_view.browser().categorySheet());
    present(m_renameSheet, m_view.renaming().has_value());
    present(m_scanSheet, m_view.scanFindings().has_value());
    if (m_view.browser().syncDetails() && !m_syncDetails) {
        m_syncDetails = new SyncDetailsView(m_view.store(), this);
        m_syncDetails->setAttribute(Qt::WA_DeleteOnClose);
        m_syncDetails->setWindowModality(Qt::WindowModal);
        connect(m_syncDetails, &QDialog::finished, &m_view,
                [this] { m_view.browser().setSyncDetails(false); });
        m_syncDetails->open();
        // The details scroll: the sheet may give up height down to its least to stay beside the panel.
        SheetFrame::placeBeside(*m_syncDetails, *window(), m_syncDetails->size(),
                                m_syncDetails->minimumSize());
    } else if (!m_view.browser().syncDetails() && m_syncDetails) {
        m_syncDetails->close();
    }
    syncCollectionComposer();
    syncAlert();
}

void TrayWidget::syncCollectionComposer()
{
    if (m_view.collectionComposer() && !m_collectionComposer) {
        m_collectionComposer = m_view.makeCollectionComposer(this);
        if (!m_collectionComposer) {
            m_view.closeCollectionComposer();
            return;
        }
        m_collectionComposer->setAttribute(Qt::WA_DeleteOnClose);
        m_collectionComposer->setWindowModality(Qt::WindowModal);
        connect(m_collectionComposer, &QDialog::finished, &m_view,
                [this] { m_view.closeCollectionComposer(); });
        m_collectionComposer->open();
        // The composer's list scrolls: it may give up height down to the least the composer allows.
        SheetFrame::placeBeside(*m_collectionComposer, *window(), m_collectionComposer->size(),
                                m_collectionComposer->minimumSize());
    } else if (!m_view.collectionComposer() && m_collectionComposer) {
        m_collectionComposer->close();
    }
}

void TrayWidget::syncAlert()
{
    // The alert belongs to the panel: an error raised while the panel is hidden, or while another program has
    // the keyboard, waits until the panel has it instead of coming up over another program. Opened only then,
    // the alert also comes after the panel's own request for the keyboard, which would otherwise race it at
    // the window manager and could take the keys from the alert.
    const std::optional<QString> text = m_view.alertText();
    if (!text || m_alert || !isVisible() || !windowOrItsOwnHasTheKeyboard(*window())) {
        return;
    }
    // Over the collection composer when that is open, so that the composer does not hide it.
    QWidget* parent = m_collectionComposer ? static_cast<QWidget*>(m_collectionComposer) : this;
    m_alert = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Quorvel"), *text, QMessageBox::Ok, parent);
    m_alert->setTextFormat(Qt::PlainText);
    // The store's line on which case it was (which copy was too large), when it has one.
    setPlainInformativeText(*m_alert, m_view.store().library().errorDetail().value_or(QString()));
    m_alert->setWindowModality(Qt::WindowModal);
    m_alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_alert, &QMessageBox::finished, &m_view.browser(), &LibraryBrowser::acknowledgeAlert);
    // Placed before it is mapped, so that the window manager maps it there instead of placing it by its own
    // rules; placed again once it has its final size.
    m_alert->adjustSize();
    SheetFrame::placeBeside(*m_alert, *parent->window());
    m_alert->open();
    SheetFrame::placeBeside(*m_alert, *parent->window());
}

void TrayWidget::openPreview(const Clip& clip)
{
    auto* preview = new ExpandedClipPreview(clip, m_view.store(), this);
    m_previews.append(preview);
    preview->setAttribute(Qt::WA_DeleteOnClose);
    // Placed before it is mapped, so that the window manager keeps that place, and again once it is shown.
    preview->placeBeside(*window());
    preview->open();
    preview->placeBeside(*window());
}

// Files dragged from a file manager may be dropped anywhere on the panel: they become file cards.
void TrayWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls() && m_view.acceptsDroppedFiles(event->mimeData()->urls())) {
        event->acceptProposedAction();
    }
}

void TrayWidget::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls() && m_view.acceptsDroppedFiles(event->mimeData()->urls())) {
        event->acceptProposedAction();
    }
}

void TrayWidget::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasUrls() && m_view.acceptsDroppedFiles(event->mimeData()->urls())) {
        m_view.dropFiles(event->mimeData()->urls());
        event->acceptProposedAction();
    }
}

void TrayWidget::keyPressEvent(QKeyEvent* event)
{
    // Ctrl+C, the desktop's copy key, copies the selected row (the panel has no text of its own to copy);
    // Super-C does the same for those used to it from other desktops.
    const bool copyKey = event->key() == Qt::Key_C &&
                         (event->modifiers() & (Qt::MetaModifier | Qt::ControlModifier)) &&
                         !(event->modifiers() & Qt::AltModifier);
    if (copyKey && m_view.copyShortcutEnabled()) {
        m_view.copyShortcut();
        event->accept();
        return;
    }
    if (m_view.handleKey(event->key(), event->text(), event->modifiers())) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TrayWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        m_view.show();
        m_strip->revealSelection();
        setFocus();
        syncAlert();
    }
}

void TrayWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        closeAttachedWindows();
        m_view.hide();
    }
}

void TrayWidget::closeAttachedWindows()
{
    // Sheets end as their Cancel would; the alert goes without clearing the error, which it shows again on
    // the next showing; previews and the file cards' sheets just close.
    if (m_categorySheet) {
        m_categorySheet->reject();
    }
    if (m_renameSheet) {
        m_renameSheet->reject();
    }
    if (m_scanSheet) {
        m_scanSheet->reject();
    }
    if (m_syncDetails) {
        m_syncDetails->reject();
    }
    if (m_collectionComposer) {
        m_collectionComposer->reject();
    }
    if (m_alert) {
        m_alert->disconnect(&m_view.browser());
        m_alert->close();
    }
    for (const QPointer<QDialog>& window : std::as_const(m_previews)) {
        if (window) {
            window->close();
        }
    }
    m_previews.clear();
}

void TrayWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
    QColor background = palette().color(QPalette::Window);
    if (m_translucent) {
        background.setAlphaF(0.86);
    }
    painter.fillPath(shape, background);
    QColor stroke(Qt::white);
    stroke.setAlphaF(0.2);
    painter.setPen(QPen(stroke, 0.5));
    painter.drawPath(shape);
}

} // namespace quorvel
