// Text recognition with Tesseract 5 (LSTM engine, English data, automatic page segmentation), in a library
// of its own (see platform/linux/ModuleEntries.h). Each call makes its own engine, so calls from several
// threads never share one.

#include "platform/linux/ModuleEntries.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <memory>
#include <mutex>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

// Screenshots carry no trustworthy resolution; this keeps Tesseract from guessing (and complaining).
constexpr int kAssumedPixelsPerInch = 144;

// Tesseract spreads its work over OpenMP threads that spin while they wait. On a busy desktop they crowd
// out each other and everything else, and a recognition that takes a second can take ten times as long.
// One thread per recognition is steady; this holds for the calling thread only.
void useOneThread()
{
#ifdef _OPENMP
    omp_set_dynamic(1);
    omp_set_num_threads(1);
#endif
}

// Tesseract prints its own remarks ("Empty page!!" for an image without text, warnings about the image)
// on the program's stderr, which is the user's journal. What it has to say reaches the program as a result
// or an error code; its remarks go nowhere. The setting is global to the library, so it is made once,
// before the first engine, and never while another thread reads it.
void silenceLibraryRemarks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        tesseract::TessBaseAPI settings;
        settings.SetVariable("debug_file", "/dev/null");
    });
}

QStringList textLines(tesseract::TessBaseAPI& api)
{
    QStringList lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) {
        return lines;
    }
    do {
        const std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (utf8) {
            lines.append(QString::fromUtf8(utf8.get()));
        }
    } while (it->Next(tesseract::RIL_TEXTLINE));
    return lines;
}

} // namespace

extern "C" __attribute__((visibility("default"))) bool
quorvel_recognize_text(const QImage& gray, int timeLimitMs, const QByteArray& dataPath, QStringList* lines)
{
    static_assert(std::is_same_v<decltype(&quorvel_recognize_text), quorvel::modules::RecognizeText>);
    useOneThread();
    silenceLibraryRemarks();
    tesseract::TessBaseAPI api;
    if (api.Init(dataPath.isEmpty() ? nullptr : dataPath.constData(), "eng", tesseract::OEM_LSTM_ONLY) != 0) {
        return false;
    }
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(gray.constBits(), gray.width(), gray.height(), 1, static_cast<int>(gray.bytesPerLine()));
    api.SetSourceResolution(kAssumedPixelsPerInch);

    // The watchdog: Tesseract checks the deadline between words and gives up with an error.
    tesseract::ETEXT_DESC monitor;
    monitor.set_deadline_msecs(timeLimitMs);
    if (api.Recognize(&monitor) != 0) {
        return false;
    }
    *lines = textLines(api);
    return true;
}
