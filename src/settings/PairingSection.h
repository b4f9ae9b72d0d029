#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel {

class DisclosureRow;
class SettingsState;

// The recovery and pairing section: on a paired device, where the library syncs and its recovery code; on an
// unpaired one, joining with a pairing code or creating a vault on a self-hosted relay.
class PairingSection : public QWidget {
    Q_OBJECT

public:
    explicit PairingSection(SettingsState& state, QWidget* parent = nullptr);

    DisclosureRow* relayRow() const { return m_relayRow; }
    QLineEdit* relayField() const { return m_relayUrl; }
    QPushButton* createButton() const { return m_create; }
    QLineEdit* codeField() const { return m_code; }
    QPushButton* joinButton() const { return m_join; }
    QLabel* endpointLabel() const { return m_endpoint; }
    QPushButton* showCodeButton() const { return m_showCode; }
    QLabel* recoveryCodeLabel() const { return m_recoveryCode; }
    QPushButton* copyButton() const { return m_copy; }

private:
    void redraw();

    SettingsState& m_state;
    QWidget* m_unpaired;
    DisclosureRow* m_relayRow;
    QLineEdit* m_relayUrl;
    QPushButton* m_create;
    QLineEdit* m_code;
    QPushButton* m_join;
    QWidget* m_paired;
    QLabel* m_endpoint;
    QPushButton* m_showCode;
    QWidget* m_codeRows;
    QLabel* m_recoveryCode;
    QPushButton* m_copy;
};

// The "Advanced connection settings" row: the project URL and its publishable key.
class ConnectionSettings : public QWidget {
    Q_OBJECT

public:
    explicit ConnectionSettings(SettingsState& state, QWidget* parent = nullptr);

    DisclosureRow* row() const { return m_row; }
    QLineEdit* endpointField() const { return m_endpoint; }

private:
    SettingsState& m_state;
    DisclosureRow* m_row;
    QLineEdit* m_endpoint;
    QLineEdit* m_apiKey;
};

} // namespace quorvel
