// The Media tab must stay quick on a dive with many attachments, and
// pictures must arrive without stalling the window. Targets: a tab of 200
// attachments built, laid out and its first screen drawn under 50 ms; a
// 24-megapixel JPEG decoded to its 360 px tile off the UI thread under 150 ms,
// with no gap in the UI thread's event loop over 16 ms meanwhile; the first page
// of an A4 PDF opened and drawn at 2x under 100 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <benchmark/benchmark.h>

#include <algorithm>

#include "data/db/dao/dive_attachments_dao.h"
#include "data/db/sync/powersync_database.h"
#include "data/db/sync/session_source.h"
#include "ui/dive_detail/dive_attachments_notifier.h"
#include "ui/dive_detail/dive_media_tab.h"
#include "ui/dive_detail/media_image_decoder.h"

namespace {

// Each benchmark here calls this first, since widgets, fonts and the event loop need an
// application object. The first call creates it and later calls find the instance and do nothing,
// so the benchmarks can run in any order or alone through a filter.
void ensureApplication()
{
    // Static because QApplication keeps references to argc and argv, which must stay valid for as
    // long as it lives.
    static int argc = 1;
    static char name[] = "kb_ui_media_bench";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        // The platform plugin is chosen while QApplication is constructed, so the variable has to
        // be set before that. A value already in the environment wins; an empty one counts as
        // unset.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static QApplication app(argc, argv);
    }
}

class BenchSession : public kb::db::SessionSource {
public:
    [[nodiscard]] std::optional<kb::db::AuthSession> currentSession() const override
    {
        return kb::db::AuthSession{"diver-1", "token", std::nullopt};
    }
};

// The path is only good while `dir` lives: QTemporaryDir deletes its folder when it is destroyed.
std::filesystem::path tempPath(const QTemporaryDir& dir, const char* name)
{
    return std::filesystem::path(dir.filePath(QString::fromUtf8(name)).toStdString());
}

void BM_MediaTabLayout200(benchmark::State& state)
{
    ensureApplication();
    QTemporaryDir dir;
    BenchSession session;
    // Declared after the folder and the session, so it is released before either of them goes
    // away.
    auto sync = kb::db::openPowerSyncDatabase(tempPath(dir, "powersync.db"));
    kb::db::DiveAttachmentsDao dao(*sync, session);
    const char* types[] = {"application/pdf", "text/csv", "image/jpeg", "video/mp4"};
    for (int i = 0; i < 200; ++i) {
        const std::string id = "a" + std::to_string(i);
        if (i % 2 == 0) {
            dao.insertLink(kb::model::newDiveLink(id, "dive-1", "https://site" + std::to_string(i) + ".example.com/x",
                                                  "Link " + std::to_string(i), std::nullopt, i,
                                                  kb::model::EpochMillis(std::chrono::milliseconds(i))));
        } else {
            kb::model::FileAttachment file;
            file.id = id;
            file.parentId = "dive-1";
            file.displayOrder = i;
            file.createdAt = kb::model::EpochMillis(std::chrono::milliseconds(i));
            file.storageKey = "pending:" + id;
            file.mimeType = types[i % 4];
            file.originalFilename = "file-" + std::to_string(i) + ".bin";
            // Only odd i get here, so the failed ones are 3, 9, 15 up to 195: 33 of the 100 files,
            // with the other 67 pending.
            file.uploadState = i % 3 == 0 ? kb::model::UploadState::failed : kb::model::UploadState::pending;
            dao.insertFile(file);
        }
    }
    // What the diver sees first: the top 1000 px of the tab.
    QImage target(900, 1000, QImage::Format_ARGB32_Premultiplied);
    // The rows are stored once, outside the timing. Each iteration builds a new notifier and tab,
    // so no loaded list or finished layout carries over from the one before.
    for (auto _ : state) {
        kb::ui::DiveAttachmentsNotifier notifier(dao, nullptr);
        notifier.load("dive-1");
        kb::ui::DiveMediaTab tab(notifier, {}, {}, {}, nullptr);
        // The tab is never shown, so it must be sized by hand. heightForWidth gives -1 when a
        // widget has no height that depends on its width; 8000 then stands in.
        tab.resize(900, tab.heightForWidth(900) > 0 ? tab.heightForWidth(900) : 8000);
        // A layout normally waits for a turn of the event loop, and this loop never runs one.
        tab.layout()->activate();
        tab.render(&target, QPoint(), QRegion(0, 0, 900, 1000));
        benchmark::DoNotOptimize(target.constBits());
        // Read inside the loop because the tab dies with each iteration; the last value is the one
        // reported.
        state.counters["tiles"] = static_cast<double>(tab.grid()->tiles().size());
    }
}
BENCHMARK(BM_MediaTabLayout200)->Unit(benchmark::kMillisecond);

void BM_Thumbnail24MegapixelOffUiThread(benchmark::State& state)
{
    ensureApplication();
    QTemporaryDir dir;
    const auto path = tempPath(dir, "big.jpg");
    {
        const bool smoke = qEnvironmentVariableIsSet("KB_BENCH_SMOKE");
        QImage image(smoke ? 1200 : 6000, smoke ? 800 : 4000, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, image.width(), image.height());
        gradient.setColorAt(0, QColor(0x1E, 0x88, 0xE5));
        gradient.setColorAt(1, QColor(0xD8, 0xC3, 0x8E));
        painter.fillRect(image.rect(), gradient);
        // The squares add hard edges to the smooth gradient. The remainders keep each corner
        // inside the image: at full size i = 50 lands at x = 6850 % 6000 = 850, y = 3550. Hue must
        // stay below 360, so i = 360 starts again at 0.
        for (int i = 0; i < 400; ++i)
            painter.fillRect(QRect((i * 137) % image.width(), (i * 71) % image.height(), 40, 40),
                             QColor::fromHsv(i % 360, 200, 200));
        painter.end();
        image.save(QString::fromStdString(path.string()), "JPG", 90);
    }
    // Kept across the iterations, so the counter is the worst gap of the whole run and not an
    // average.
    double worstGap = 0;
    for (auto _ : state) {
        auto future = QtConcurrent::run(&kb::ui::decodeThumbnail, path, 360);
        // The UI thread keeps turning its event loop meanwhile; the longest
        // pause between two turns is the stall the diver would see.
        QElapsedTimer sinceTurn;
        sinceTurn.start();
        while (!future.isFinished()) {
            // Returns at once when no event is waiting, so the loop spins until the decode ends.
            // Time spent in a slow event handler counts towards the gap.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            worstGap = std::max(worstGap, static_cast<double>(sinceTurn.nsecsElapsed()) / 1e6);
            sinceTurn.restart();
        }
        benchmark::DoNotOptimize(future.result().constBits());
    }
    state.counters["max_ui_gap_ms"] = worstGap;
}
// The decode runs on a pool thread, which the default CPU time of the main thread would not count;
// wall time covers the whole wait.
BENCHMARK(BM_Thumbnail24MegapixelOffUiThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdfFirstPageA4At2x(benchmark::State& state)
{
    ensureApplication();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a4.pdf"));
    {
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // At 72 dots per inch one unit is one point, so the last line's baseline is at 40 + 59 *
        // 12 = 748.
        writer.setResolution(72);
        // Destroyed before the writer at the end of this block, which completes the PDF on disk
        // before the loop loads it.
        QPainter painter(&writer);
        for (int page = 0; page < 5; ++page) {
            // The writer already starts on a first page, so a new one is asked for only between
            // pages.
            if (page > 0)
                writer.newPage();
            painter.setFont(QFont(QStringLiteral("Inter"), 11));
            for (int line = 0; line < 60; ++line)
                painter.drawText(40, 40 + line * 12, QStringLiteral("Line %1 of the wreck survey, depth 32 m").arg(line));
            painter.drawEllipse(QRect(200, 500, 200, 200));
        }
    }
    for (auto _ : state) {
        // A new document each time, so every iteration pays for opening the file as well as
        // drawing.
        QPdfDocument document;
        document.load(path);
        const QSizeF points = document.pagePointSize(0);
        // A4 is about 595 by 842 points, so the image is about 1190 by 1684 pixels.
        const QImage page = document.render(0, (points * 2).toSize());
        benchmark::DoNotOptimize(page.constBits());
    }
}
BENCHMARK(BM_PdfFirstPageA4At2x)->Unit(benchmark::kMillisecond);

} // namespace
