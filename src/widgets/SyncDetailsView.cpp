#include "widgets/SyncDetailsView.h"

#include "widgets/SyncDetailsContent.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvel {

SyncDetailsView::SyncDetailsView(StoreParts& store, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Sync & devices"));
    setAccessibleName(QStringLiteral("Sync & devices"));
    // 460 × 420 where there is room; where there is less (beside the panel on a low screen) the details
    // scroll and "Done" stays in view.
    setFixedWidth(460);
    setMinimumHeight(220);
    resize(460, 420);
    auto* layout = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(new SyncDetailsContent(store, scroll));
    layout->addWidget(scroll);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* done = buttons->addButton(QStringLiteral("Done"), QDialogButtonBox::AcceptRole);
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(buttons);
}

} // namespace quorvel
