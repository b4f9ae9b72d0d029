/*
 * Builds a history card's context menu from the item's state (in the vault, pinned) and the
 * panel's settings, read once while the menu is filled. Apart from the caller's `preview`, the
 * handlers hold a guarded pointer to the panel and their own copy of the clip, so they do not
 * depend on the row the menu was opened on. Entries whose operation takes only the clip go through
 * one shared helper; those with a further argument bring their own lambda.
 */
#include "tray/TrayCardMenu.h"

#include "records/ClipQuickAction.h"
#include "store/Library.h"
#include "tray/TrayView.h"
#include "widgets/MenuText.h"

#include <QMenu>
#include <QPointer>
#include <type_traits>

namespace quorvel {

void fillCardMenu(QMenu& menu, TrayView& view, const Clip& clip, const std::function<void()>& preview)
{
    QPointer<TrayView> target(&view);
    // Every entry acts on the panel (or the browsing it holds) only while it still exists when the entry is
    // chosen.
    auto bind = [target, clip]<typename Owner>(void (Owner::*operation)(const Clip&)) {
        return [target, clip, operation] {
            if (!target) {
                return;
            }
            // `Owner` is deduced from the member pointer: `&TrayView::copy` is called on the
            // panel, `&LibraryBrowser::remove` on its browser. The choice must be made at compile
            // time, because the branch for the other class would not compile with this pointer.
            if constexpr (std::is_same_v<Owner, TrayView>) {
                (target->*operation)(clip);
            } else {
                (target->browser().*operation)(clip);
            }
        };
    };

    menu.addAction(QStringLiteral("Preview"), &menu, preview);
    if (view.directPasteEnabled()) {
        menu.addAction(QStringLiteral("Paste into previous app"), &menu, bind(&TrayView::paste));
    }
    menu.addAction(QStringLiteral("Copy"), &menu, bind(&TrayView::copy));

    // The submenu is added whether or not quick actions are enabled; only its entries depend on
    // that and on `action.text(clip)` giving a result for this clip.
    QMenu* quick = menu.addMenu(QStringLiteral("Quick actions"));
    if (view.browser().quickActionsEnabled()) {
        for (const ClipQuickAction action : ClipQuickAction::allCases()) {
            if (action.text(clip)) {
                quick->addAction(literalTitle(action.title()), &menu, [target, clip, action] {
                    if (target) {
                        target->quickCopy(clip, action);
                    }
                });
            }
        }
    }

    menu.addAction(QStringLiteral("Rename…"), &menu, bind(&TrayView::startRename));
    if (!clip.isVault()) {
        menu.addAction(QStringLiteral("Move to Vault…"), &menu, bind(&LibraryBrowser::moveToVault));
        menu.addAction(clip.pinned ? QStringLiteral("Unpin") : QStringLiteral("Pin to Useful"), &menu,
                       bind(&LibraryBrowser::pin));
    }

    QMenu* place = menu.addMenu(clip.isVault() ? QStringLiteral("Move out of Vault")
                                               : QStringLiteral("Move to category"));
    place->addAction(QStringLiteral("Useful"), &menu, [target, clip] {
        if (target) {
            target->browser().assign(clip, std::nullopt);
        }
    });
    for (const Clip& category : view.store().library().categories()) {
        // The id is copied into the handler, since `category` is gone once the loop moves on.
        QAction* entry = place->addAction(QString(), &menu, [target, clip, id = category.id] {
            if (target) {
                target->browser().assign(clip, id);
            }
        });
        // A category name is text from the library; an ampersand in it must not become a mnemonic.
        entry->setText(literalTitle(category.text));
    }

    menu.addSeparator();
    QAction* remove = menu.addAction(QStringLiteral("Delete"), &menu, bind(&LibraryBrowser::remove));
    remove->setProperty("destructive", true);
}

} // namespace quorvel
