#pragma once

#include "widgets/SheetFrame.h"

#include <QList>

class QCheckBox;
class QScrollArea;

namespace quorvel {

class TrayView;

// Lists the history items the credential scan flagged, without their text, to tick the ones to move into
// the Vault.
class CredentialScanSheet : public SheetFrame {
    Q_OBJECT

public:
    // "api key" reads "Api Key": the first letter of each word upper case, the rest lower case.
    static QString capitalizedWords(const QString& text);

    CredentialScanSheet(TrayView& view, QWidget* panel);

    const QList<QCheckBox*>& checkBoxes() const { return m_boxes; }

protected:
    int shortestHeight() const override;

private:
    void redraw();

    TrayView& m_view;
    QScrollArea* m_list;
    QList<QCheckBox*> m_boxes;
};

} // namespace quorvel
