#include "tray/ClipsById.h"

#include <QHash>
#include <QRandomGenerator>
#include <QUuid>
#include <gtest/gtest.h>

using namespace quorvel;

namespace {

SharedClip recordWith(const QString& id, const QString& text)
{
    Clip clip;
    clip.id = id;
    clip.text = text;
    return makeSharedClip(std::move(clip));
}

} // namespace

// Random inserts, replacements and removals, over few ids so that they collide and wrap around the table,
// must leave the table answering as a plain hash of the same records does: a removal that left a record
// out of reach of its home slot, or a replacement counted twice, shows here.
TEST(ClipsById, AnswersAsAHashOfTheSameRecordsThroughInsertsReplacementsAndRemovals)
{
    QRandomGenerator random(7);
    QStringList ids;
    for (int i = 0; i < 40; ++i) {
        ids << (i % 2 ? QUuid::createUuid().toString(QUuid::WithoutBraces).toLower()
                      : QStringLiteral("short-%1").arg(i));
    }
    ClipsById table;
    QHash<QString, QString> model;
    for (int step = 0; step < 3000; ++step) {
        const QString& id = ids[random.bounded(qsizetype(ids.size()))];
        if (random.bounded(3) == 0) {
            EXPECT_EQ(table.remove(RecordId(id)), model.remove(id));
        } else {
            const QString text = QString::number(step);
            table.insert(recordWith(id, text));
            model.insert(id, text);
        }
        ASSERT_EQ(table.size(), model.size());
    }
    for (const QString& id : ids) {
        const SharedClip* found = table.find(RecordId(id));
        ASSERT_EQ(found != nullptr, model.contains(id)) << id.toStdString();
        if (found) {
            EXPECT_EQ((*found)->text, model.value(id));
        }
    }
    EXPECT_EQ(ClipsById().find(RecordId(ids.first())), nullptr);
    EXPECT_FALSE(ClipsById().remove(RecordId(ids.first())));
}
