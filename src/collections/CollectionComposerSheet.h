#pragma once

#include "collections/CollectionComposer.h"

#include <QDialog>
#include <memory>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

namespace quorvel {

class CollectionEntryModel;

// The "Share collection" sheet: a window-modal dialog that draws a CollectionComposer and forwards input to
// it. It loads when first shown; "Done", Escape, or a change of account or library closes it, and closing
// forgets the entries, ticks and link.
class CollectionComposerSheet : public QDialog {
    Q_OBJECT

public:
    CollectionComposerSheet(CollectionComposer::Environment environment, QWidget* parent = nullptr,
                            QSet<QString> initialIDs = {});
    ~CollectionComposerSheet() override;

    CollectionComposer& composer() const { return *m_composer; }
    QLineEdit* titleField() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }
    QListView* entryList() const { return m_list; }
    QPushButton* createButton() const { return m_create; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* revokeButton() const { return m_revoke; }
    QLabel* linkExpiry() const { return m_expiry; }
    QLineEdit* linkField() const { return m_url; }

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeSelectionPage();
    QWidget* makeLinkPage();
    void redraw();
    void share();

    std::unique_ptr<CollectionComposer> m_composer;
    CollectionEntryModel* m_model = nullptr;
    QLineEdit* m_title = nullptr;
    QLabel* m_message = nullptr;
    QStackedWidget* m_pages = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_caption = nullptr;
    QPushButton* m_create = nullptr;
    QLabel* m_expiry = nullptr;
    QLineEdit* m_url = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_revoke = nullptr;
    bool m_opened = false;
};

} // namespace quorvel
