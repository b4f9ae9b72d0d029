/*
 * Shows scan findings as a scrolling list of check boxes and lets the ticked ones be moved to the
 * Vault. The view owns the selection: a tick goes to it by finding id, and its change signal
 * brings back the state that redraw() puts on the boxes and the button. The rows are built once in
 * the constructor, so later changes alter ticks and button but not which findings are listed.
 */
#include "tray/CredentialScanSheet.h"

#include "tray/TrayView.h"

#include <QCheckBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace quorvel {

QString CredentialScanSheet::capitalizedWords(const QString& text)
{
    QString result = text.toLower();
    bool wordStart = true;
    for (QChar& ch : result) {
        // Only white space starts a new word, so "API-key token" becomes "Api-key Token". A
        // leading digit uses up the word start: "2fa code" becomes "2fa Code".
        if (ch.isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            ch = ch.toUpper();
            wordStart = false;
        }
    }
    return result;
}

// Without findings the count in the title is 0 and the list stays empty. The action text is left
// empty because redraw() sets it before the constructor ends.
CredentialScanSheet::CredentialScanSheet(TrayView& view, QWidget* panel)
    : SheetFrame(
          TrayView::scanTitle(int(view.scanFindings().value_or(QList<CredentialNotices::Finding>{}).size())),
          QString(), view.browser().library(), panel, 420),
      m_view(view), m_list(new QScrollArea(this))
{
    addCaption(
        QStringLiteral("These were captured before credential detection, or while it was off. Choose the "
                       "ones to move into your Vault — the text is not shown here on purpose."));
    m_list->setWidgetResizable(true);
    m_list->setMaximumHeight(220);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* list = new QWidget(m_list);
    auto* column = new QVBoxLayout(list);
    column->setSpacing(6);
    for (const auto& finding : view.scanFindings().value_or(QList<CredentialNotices::Finding>{})) {
        auto* box = new QCheckBox(list);
        // The box's own text stays empty: reason and source are outside text, shown plainly beside it.
        box->setAccessibleName(capitalizedWords(finding.reason));
        auto* row = new QHBoxLayout;
        row->addWidget(box, 0, Qt::AlignTop);
        auto* label = new QLabel(capitalizedWords(finding.reason) + QLatin1Char('\n') + finding.source +
                                     QStringLiteral(" · ") +
                                     QLocale().toString(finding.created.toLocalTime(), QLocale::ShortFormat),
                                 list);
        label->setTextFormat(Qt::PlainText);
        label->setBuddy(box);
        row->addWidget(label, 1);
        column->addLayout(row);
        // The handler keeps its own copy of the id, since the finding is gone once the loop moves
        // on.
        const QString id = finding.id;
        connect(box, &QCheckBox::toggled, &view,
                [this, id](bool ticked) { m_view.setFindingTicked(id, ticked); });
        // redraw() reads this property to match a box with the selection, so it needs the same id
        // that the handler sends.
        box->setProperty("findingId", id);
        m_boxes.append(box);
    }
    column->addStretch();
    m_list->setWidget(list);
    rows()->addWidget(m_list);

    connect(actionButton(), &QPushButton::clicked, &view, &TrayView::moveTickedToVault);
    connect(this, &QDialog::rejected, &view, &TrayView::closeScan);
    connect(&view, &TrayView::scanChanged, this, &CredentialScanSheet::redraw);
    // Runs last because it needs all the boxes, and gives them the selection the view already
    // holds.
    redraw();
}

int CredentialScanSheet::shortestHeight() const
{
    // The list scrolls, so a sheet short of room may show fewer findings at once, but no fewer than two
    // (two lines each, the reason over the source and time).
    const int twoFindings = 4 * m_list->fontMetrics().lineSpacing() + 6 + 2 * m_list->frameWidth();
    // Takes off only the height the list can spare. With a line spacing of 16 and a frame of 1,
    // two findings need 64 + 6 + 2 = 72; a list of 220 can give up 148, so a sheet of 500 may
    // shrink to 352. A list already below 72 gives up nothing.
    return height() - std::max(0, m_list->height() - twoFindings);
}

void CredentialScanSheet::redraw()
{
    for (QCheckBox* box : std::as_const(m_boxes)) {
        // Without the blocker, setChecked would emit toggled and send the view's own selection
        // back to it as if the user had ticked.
        const QSignalBlocker quiet(box);
        box->setChecked(m_view.scanSelection().contains(box->property("findingId").toString()));
    }
    actionButton()->setText(m_view.scanMoveTitle());
    // Stays disabled while the view is working, so a move cannot be started again from here
    // meanwhile.
    actionButton()->setEnabled(!m_view.scanSelection().isEmpty() && !m_view.scanWorking());
}

} // namespace quorvel
