#pragma once

#include <QDialog>

namespace quorvel {

class StoreParts;

// The sync details as a sheet of their own, closed with "Done"; closing it leaves a running sync alone.
class SyncDetailsView : public QDialog {
    Q_OBJECT

public:
    explicit SyncDetailsView(StoreParts& store, QWidget* parent = nullptr);
};

} // namespace quorvel
