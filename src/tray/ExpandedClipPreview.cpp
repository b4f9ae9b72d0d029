/*
 * Shows one clip in a larger window, with its image, its text or both. The constructor builds the
 * widgets and starts the image decoding, which finishes later and fills the image label. Text
 * appears in growing prefixes up to a ceiling, each step redrawn from the full text in the stored
 * clip. The window closes itself when a Vault clip's vault locks or when the library's pairing key
 * changes, clearing the image first.
 */
#include "tray/ExpandedClipPreview.h"

#include "platform/UnicodeText.h"
#include "store/Library.h"
#include "store/StoreParts.h"
#include "store/VaultSession.h"
#include "tray/PreviewImages.h"
#include "widgets/SheetFrame.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

QPair<QString, bool> ExpandedClipPreview::prefix(const QString& text, int limit)
{
    // Counted as everywhere else in the program, so that a text is cut at the same character here as on
    // its card and in the store's limits.
    QString shown = graphemePrefix(text, limit);
    // The limit counts graphemes while size() counts UTF-16 units, so the cut is detected by
    // comparing the two strings and not the limit. With limit 2, "abc" gives "ab" and true, and
    // "ab" gives "ab" and false.
    const bool more = shown.size() < text.size();
    return {std::move(shown), more};
}

// The parameter is moved into the member, so everything below has to read m_clip.
ExpandedClipPreview::ExpandedClipPreview(Clip clip, StoreParts& store, QWidget* parent)
    : QDialog(parent), m_clip(std::move(clip))
{
    setWindowTitle(QStringLiteral("Preview"));
    setAccessibleName(QStringLiteral("Preview"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(smallestSize);
    resize(preferredSize);

    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto* title = new QLabel(m_clip.title().value_or(m_clip.kind()), content);
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    title->setFont(bold);
    column->addWidget(title);

    // The clip keeps its creation time in seconds with a fraction; 1.5 becomes 1500 milliseconds.
    const QDateTime created = QDateTime::fromMSecsSinceEpoch(qint64(m_clip.created * 1000.0)).toLocalTime();
    auto* caption = new QLabel(m_clip.source + QStringLiteral(" · ") + QLocale().toString(created), content);
    caption->setTextFormat(Qt::PlainText);
    caption->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(caption);

    if (m_clip.image()) {
        m_image = new QLabel(QStringLiteral("Preparing image…"), content);
        m_image->setTextFormat(Qt::PlainText);
        m_image->setAlignment(Qt::AlignCenter);
        column->addWidget(m_image);
        // The label has to exist before this starts, because the result is dropped when there is
        // none. The task gets a guarded pointer, as the preview may be gone by the time decoding
        // ends.
        m_tasks.spawn(decode(QPointer<ExpandedClipPreview>(this), *m_clip.image()));
    }
    // A clip without an image gets the text area even when its text is empty, so the window always
    // has some content; an image clip gets it only when there is text as well.
    if (!m_clip.image() || !m_clip.text.isEmpty()) {
        m_text = new QPlainTextEdit(content);
        m_text->setReadOnly(true);
        m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        m_text->setAccessibleName(QStringLiteral("Item text"));
        // The text takes the height the sheet has to spare; a few lines at least, which the smallest sheet
        // still holds beside the title, the caption and "Show more text".
        m_text->setMinimumHeight(m_text->fontMetrics().lineSpacing() * 6);
        column->addWidget(m_text, 1);
        m_more = new QPushButton(QStringLiteral("Show more text"), content);
        connect(m_more, &QPushButton::clicked, this, &ExpandedClipPreview::showMoreText);
        column->addWidget(m_more, 0, Qt::AlignLeft);
        m_ceilingNote = new QLabel(
            QStringLiteral(
                "Preview shows the first 262,144 characters. Copy on the card keeps the full text."),
            content);
        m_ceilingNote->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(m_ceilingNote);
        // Needs the text field, the button and the note, so it comes after all three are created.
        redrawText();
    } else {
        column->addStretch(); // an image alone stays at the top
    }
    // The scroll area takes the content only after its layout is set, as QScrollArea requires.
    scroll->setWidget(content);
    outer->addWidget(scroll);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* done = buttons->addButton(QStringLiteral("Done"), QDialogButtonBox::AcceptRole);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    outer->addWidget(buttons);

    // Whether the clip belongs to the Vault is fixed at opening; for other clips the lock signal
    // does nothing.
    const bool vault = m_clip.isVault();
    connect(&store.vault(), &VaultSession::unlockedChanged, this, [this, vault, &store] {
        if (vault && !store.vault().unlocked()) {
            // Rejecting only hides a dialog that is not set to delete itself, so the image is
            // taken out of the label explicitly.
            showImage(std::nullopt);
            reject();
        }
    });
    const auto pairingKey = [&library = store.library()] {
        return library.pairing() ? std::optional<QString>(library.pairing()->key) : std::nullopt;
    };
    const std::optional<QString> key = pairingKey();
    connect(&store.library(), &Library::pairingChanged, this, [this, key, pairingKey] {
        const auto now = pairingKey();
        // The signal alone is not enough to close: the key is compared with the one at opening, so
        // a change that keeps the key leaves the preview open, while a lost, new or replaced
        // pairing closes it.
        if (now != key) {
            showImage(std::nullopt);
            reject();
        }
    });
}

void ExpandedClipPreview::placeBeside(const QWidget& panel)
{
    SheetFrame::placeBeside(*this, panel, preferredSize, smallestSize);
}

void ExpandedClipPreview::showMoreText()
{
    // Clamped so that the last step lands exactly on the ceiling, which the button and the note
    // test for.
    m_limit = std::min(m_limit + step, ceiling);
    redrawText();
}

void ExpandedClipPreview::redrawText()
{
    const auto [shown, more] = prefix(m_clip.text, m_limit);
    m_text->setPlainText(shown);
    // Three outcomes follow: a text that fits hides both button and note; a cut one below the
    // ceiling shows an enabled button; a cut one at the ceiling shows the button disabled, with
    // the note explaining why.
    m_more->setVisible(more);
    m_more->setEnabled(m_limit < ceiling);
    m_ceilingNote->setVisible(more && m_limit >= ceiling);
}

// Both parameters are taken by value so that they live in the coroutine across the suspension.
Task<void> ExpandedClipPreview::decode(QPointer<ExpandedClipPreview> preview, QString image)
{
    const std::optional<QImage> decoded = co_await PreviewImages::decode(std::move(image), 2400);
    // Checked after the wait, since the preview may have been destroyed or the task cancelled in
    // between.
    if (preview && !isCancelled()) {
        // A failed decode is passed as a null image, which shows the unavailable message; passing
        // nullopt would only clear the label.
        preview->showImage(decoded ? decoded : std::optional<QImage>(QImage()));
    }
}

void ExpandedClipPreview::showImage(const std::optional<QImage>& image)
{
    // The closing handlers call this for every clip, and one without an image has no label.
    if (!m_image) {
        return;
    }
    if (!image) {
        m_image->clear();
        return;
    }
    if (image->isNull()) {
        m_image->setText(QStringLiteral("Image preview unavailable"));
        return;
    }
    QPixmap pixmap = QPixmap::fromImage(*image);
    // Height is limited first, then width, each keeping the proportions. An image of 3000 by 2400
    // becomes 1500 by 1200 and then 520 by 416. The second step can only shrink the height
    // further, so both limits hold, and smaller images are never enlarged.
    if (pixmap.height() > 1200) {
        pixmap = pixmap.scaledToHeight(1200, Qt::SmoothTransformation);
    }
    if (pixmap.width() > 520) {
        pixmap = pixmap.scaledToWidth(520, Qt::SmoothTransformation);
    }
    m_image->setPixmap(pixmap);
}

} // namespace quorvel
