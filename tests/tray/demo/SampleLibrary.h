#pragma once

// A library of sample items written straight into a library file, as the store itself would write it, so
// that a store over the folder starts with thousands of items without thousands of edits.

#include "platform/Base64.h"
#include "platform/PrivateFiles.h"
#include "records/Snapshot.h"
#include "records/VaultCrypto.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>

namespace quorvel::sample {

inline QString pngOf(const QColor& color, const QString& text)
{
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(color);
    QPainter painter(&image);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(28);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return encodeBase64(bytes);
}

// `count` items a second and a half apart, newest first, from a few sources; some pinned, some in the
// "Work" category, every ninth an image when `images`; and one token that looks like a credential.
inline QList<Clip> items(int count, bool images = true)
{
    const QStringList sources{QStringLiteral("Firefox"), QStringLiteral("Terminal"), QStringLiteral("Chrome"),
                              QStringLiteral("Notes"), QStringLiteral("Android phone")};
    const QStringList texts{
        QStringLiteral("https://example.org/docs/getting-started?utm_source=mail"),
        QStringLiteral("git log --oneline --graph --decorate"),
        QStringLiteral("Meeting notes: move the release to Thursday, check the translations first."),
        QStringLiteral("221B Baker Street, London"),
        QStringLiteral("SELECT id, title FROM items WHERE pinned = 1 ORDER BY created DESC;"),
    };
    QList<Clip> records;
    Clip work = Clip::make(QStringLiteral("Work"), QStringLiteral("Quorvel"));
    work.recordType() = QStringLiteral("category");
    work.keepForever = true;
    Clip recipes = Clip::make(QStringLiteral("Recipes"), QStringLiteral("Quorvel"));
    recipes.recordType() = QStringLiteral("category");
    recipes.keepForever = false;
    records << work << recipes;

    const double now = currentTime();
    Clip token =
        Clip::make(QStringLiteral("ghp_") + QString(36, QLatin1Char('x')), QStringLiteral("Terminal"));
    token.created = now - 30;
    token.modified = token.created;
    records.append(token);
    for (int i = 0; i < count; ++i) {
        Clip item =
            Clip::make(texts[i % texts.size()] + QStringLiteral(" #%1").arg(i), sources[i % sources.size()]);
        item.created = now - 60 - 90.0 * i;
        item.modified = item.created;
        item.pinned = i % 7 == 3;
        if (i % 11 == 5) {
            item.categoryID() = work.id;
        }
        if (images && i % 9 == 2 && i < 400) {
            item.image() =
                pngOf(QColor::fromHsv((i * 37) % 360, 160, 200), QStringLiteral("Screenshot %1").arg(i));
            item.text = QStringLiteral("Copied image");
        }
        records.append(item);
    }
    return records;
}

// Writes `records` as the library of `folder`, sealed with `diskKey` as the store seals it.
inline void writeLibrary(const QString& folder, const QList<Clip>& records, const QString& diskKey)
{
    Snapshot snapshot;
    snapshot.clips = ClipList(records);
    const QString sealed = VaultCrypto::seal(encodeRecord(snapshot), diskKey, QStringLiteral("local"));
    writeFileAtomically(QDir(folder).filePath(QStringLiteral("vault.enc")), sealed.toUtf8());
}

} // namespace quorvel::sample
