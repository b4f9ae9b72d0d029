#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QMessageBox;
class QPushButton;
class QStackedWidget;

namespace quorvel {

class CategorySheet;
class Clip;
class CredentialScanSheet;
class RenameSheet;
class SyncDetailsView;
class ThumbnailCache;
class TrayCardStrip;
class TrayHeader;
class TrayView;
class VaultLockedView;

// The panel's content as widgets: it draws the TrayView and forwards input to it. The host (the panel
// window) shows and hides it; while it is shown, the state object counts as on screen. Sheets, previews
// and the error alert open over the host window, only while it is shown, and close when it hides.
class TrayWidget : public QWidget {
    Q_OBJECT

public:
    // `translucent`: the host window has a translucent background (a compositor runs), so the rounded panel
    // is drawn see-through; otherwise it is opaque.
    explicit TrayWidget(TrayView& view, bool translucent = false, QWidget* parent = nullptr);
    ~TrayWidget() override;

    TrayView& view() const { return m_view; }
    TrayHeader* header() const { return m_header; }
    TrayCardStrip* strip() const { return m_strip; }
    QWidget* emptyState() const { return m_empty; }
    QLabel* emptyTitle() const { return m_emptyTitle; }
    QPushButton* signInButton() const { return m_signIn; }
    QWidget* currentRegion() const;
    QDialog* openSheet() const;
    QMessageBox* alert() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void redrawRegion();
    void redrawNotices();
    void syncSheets();
    void syncCollectionComposer();
    void syncAlert();
    void openPreview(const Clip& clip);
    void closeAttachedWindows();
    template <typename Sheet> void present(QPointer<Sheet>& sheet, bool wanted);

    TrayView& m_view;
    bool m_translucent;
    ThumbnailCache* m_thumbnails;
    TrayHeader* m_header;
    QLabel* m_fileNotice;
    QWidget* m_fileNoticeRow;
    QWidget* m_bannerSlot;
    QStackedWidget* m_region;
    VaultLockedView* m_locked;
    QWidget* m_empty;
    QLabel* m_emptySymbol;
    QLabel* m_emptyTitle;
    QPushButton* m_signIn;
    QWidget* m_stripPage;
    TrayCardStrip* m_strip;
    QPointer<CategorySheet> m_categorySheet;
    QPointer<RenameSheet> m_renameSheet;
    QPointer<CredentialScanSheet> m_scanSheet;
    QPointer<SyncDetailsView> m_syncDetails;
    QPointer<QDialog> m_collectionComposer;
    QPointer<QMessageBox> m_alert;
    // Previews and the file cards' sheets, closed with the panel.
    QList<QPointer<QDialog>> m_previews;
};

} // namespace quorvel
