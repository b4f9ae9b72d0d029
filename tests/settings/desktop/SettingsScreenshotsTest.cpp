// The Settings window on a real X server: one screenshot of each section and of the backup sheet, saved
// as artifacts for a person to look at.

#include "platform/ForwardingFileChooser.h"
#include "settings/BackupView.h"
#include "settings/PairingSection.h"
#include "settings/SettingsTestSupport.h"
#include "settings/SettingsView.h"
#include "support/Screenshots.h"
#include "widgets/FormWidgets.h"

#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

namespace quorvel {
namespace {

// Shows one SettingsView at 640 by 720, looks up its sections by their titles, scrolls each into
// view and grabs it, then grabs the whole window and the sheet behind the backup button. The view
// runs on the fixture's account and a device's store, but its file chooser answers nullopt at
// once, so no dialog can block the run. The device and the chooser are declared before the view,
// so both outlive it.
class NoChooser : public FileChooser {
public:
    Task<std::optional<QString>> chooseSaveLocation(QString, QString) override { co_return std::nullopt; }
    Task<std::optional<QString>> chooseFileToOpen(QString) override { co_return std::nullopt; }
};

class SettingsScreenshotsTest : public SettingsTest {};

TEST_F(SettingsScreenshotsTest, EverySectionAndTheBackupSheet)
{
    AccountDevice device(service);
    NoChooser chooser;
    SettingsView::Parts parts;
    parts.environment = settingsEnvironment(device.store.parts(), *account);
    parts.makeChooser = ForwardingFileChooser::to(chooser);
    SettingsView view(std::move(parts));
    view.resize(640, 720);
    // Both rows are opened before the window is shown, so the pictures include what they hold when
    // expanded.
    view.connectionSettings()->row()->setExpanded(true);
    view.pairingSection()->relayRow()->setExpanded(true);
    view.show();
    settle();
    ASSERT_TRUE(view.isVisible());

    auto* scroll = view.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    const QStringList sections{QStringLiteral("Your Quorvel account"),
                               QStringLiteral("Recovery & device pairing"),
                               QStringLiteral("Advanced connection settings"),
                               QStringLiteral("Sync status"),
                               QStringLiteral("Backup & restore"),
                               QStringLiteral("Preferences"),
                               QStringLiteral("Capture, search & actions"),
                               QStringLiteral("Workflow experiments"),
                               QStringLiteral("Vault")};
    for (int index = 0; index < sections.size(); ++index) {
        QWidget* section = view.section(sections[index]);
        ASSERT_NE(section, nullptr) << sections[index].toStdString();
        scroll->ensureWidgetVisible(section);
        settle();
        const QImage shot = section->grab().toImage();
        EXPECT_FALSE(shot.isNull());
        // A section can exist and still have collapsed to almost nothing; the height bound catches
        // that where the null check would not.
        EXPECT_GT(shot.height(), 20);
        // Numbers start at 1 and are padded to two digits, so index 0 gives settings-01.png and
        // index 8 gives settings-09.png, and the files sort in the order of the list.
        EXPECT_TRUE(shot.save(
            artifactPath(QStringLiteral("settings-%1.png").arg(index + 1, 2, 10, QLatin1Char('0')))));
    }
    EXPECT_TRUE(view.grab().save(artifactPath(QStringLiteral("settings-window.png"))));

    view.backupButton()->click();
    settle();
    ASSERT_NE(view.backupSheet(), nullptr);
    EXPECT_TRUE(view.backupSheet()->isVisible());
    EXPECT_TRUE(view.backupSheet()->grab().save(artifactPath(QStringLiteral("settings-backup-sheet.png"))));
}

} // namespace
} // namespace quorvel
