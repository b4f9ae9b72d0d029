#pragma once

#include <QString>
#include <QStringList>
#include <QToolButton>

class QActionGroup;

namespace quorvel {

// The filter menu beside the panel's search field: the kind of item and how recently it was copied. It
// shows the values it is given and reports the user's choices; the panel owns the values.
class SearchFilters : public QToolButton {
    Q_OBJECT

public:
    static const QStringList& kinds();
    // The search field's placeholder and the menu's hint at the search tokens, with examples of this desktop.
    static QString placeholder();
    static QString tokenHint();
    // Days offered by the "Copied" choice, with their titles.
    static const QList<QPair<int, QString>>& ages();
    // A filter is set unless the kind is exactly "All" and the age is any time.
    static bool isFiltered(const QString& kind, int days);
    static QString symbol(const QString& kind, int days);

    explicit SearchFilters(QWidget* parent = nullptr);

    void setValues(const QString& kind, int days);
    QString kind() const { return m_kind; }
    int days() const { return m_days; }

signals:
    void kindChosen(const QString& kind);
    void daysChosen(int days);

private:
    void redraw();

    QString m_kind = QStringLiteral("All");
    int m_days = 0;
    QActionGroup* m_kindGroup;
    QActionGroup* m_ageGroup;
};

} // namespace quorvel
