// What reading a site's earlier files costs the sync in a long Subsurface
// history (Subsurface commits on every save): pastSiteFacts over a linear
// history where each commit changes one site file, every site asked, as the
// sync asks when it knows no facts of them. Arguments: commits, sites.
// Reports wall time, time per commit and the peak resident memory the read
// added. The history is made once per size by git fast-import (one pack), so
// building it stays short. KB_BENCH_SMOKE shrinks both to 200.
//
// Release build, this machine under load from other builds (2,000 sites, all
// asked):
//   every commit's folder, each asked site looked up and its id kept as text:
//     2,000 commits 2.6 s (1.3 ms a commit), 50,000 commits 50 s (1.0 ms), peak +153 MB;
//   each commit's folder compared with its first parent's by raw ids, only the
//   files it brings read:
//     2,000 commits 1.3 s (0.66 ms a commit), 50,000 commits 19 s (0.39 ms), peak +144 MB.
// What is left is libgit2 reading each changed commit's sites folder from the
// pack (delta, inflate, its large buffers): it grows with the folder, not with
// the sites asked; the comparison itself is about 2 % of the time.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "process_measures.h"
#include "sync/subsurface_git/repository_history.h"

namespace {

namespace ss = kb::subsurface;

std::string siteId(int n)
{
    char id[9];
    std::snprintf(id, sizeof id, "%08x", 0x5100000 + n);
    return id;
}

QByteArray siteFile(int site, int version)
{
    return QByteArray("name \"Site ") + QByteArray::number(site) + "\"\ndescription \"\"\nnotes \"\"\ngps " +
        QByteArray::number(10 + site * 0.001 + version * 0.00001, 'f', 6) + " 20.000000\n";
}

void inlineFile(QByteArray& stream, const std::string& path, const QByteArray& text)
{
    stream += "M 100644 inline " + QByteArray::fromStdString(path) + "\ndata " + QByteArray::number(text.size()) +
        "\n" + text + "\n";
}

/// A clone whose history has `commits` commits: the first adds `sites`
/// site files, each later one changes one of them in turn.
struct History {
    QTemporaryDir dir;
    bool ok = false;
};

std::unique_ptr<History> makeHistory(int commits, int sites)
{
    auto history = std::make_unique<History>();
    const QString path = history->dir.path();
    if (QProcess::execute(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q"), path}) != 0)
        return history;
    QByteArray stream;
    for (int c = 0; c < commits; ++c) {
        stream += "commit refs/heads/master\nmark :" + QByteArray::number(c + 1) +
            "\ncommitter Diver <diver@example.com> " + QByteArray::number(1700000000 + c) + " +0000\ndata 3\nc" +
            QByteArray::number(c % 10) + "\n";
        if (c > 0)
            stream += "from :" + QByteArray::number(c) + "\n";
        if (c == 0) {
            for (int s = 0; s < sites; ++s)
                inlineFile(stream, "01-Divesites/Site-" + siteId(s), siteFile(s, 0));
        } else {
            const int s = c % sites;
            inlineFile(stream, "01-Divesites/Site-" + siteId(s), siteFile(s, c));
        }
        stream += "\n";
    }
    QProcess importer;
    importer.setWorkingDirectory(path);
    importer.start(QStringLiteral("git"), {QStringLiteral("fast-import"), QStringLiteral("--quiet")});
    importer.write(stream);
    importer.closeWriteChannel();
    if (!importer.waitForFinished(600'000) || importer.exitCode() != 0)
        return history;
    history->ok = QProcess::execute(QStringLiteral("git"), {QStringLiteral("-C"), path, QStringLiteral("symbolic-ref"),
                                                           QStringLiteral("HEAD"),
                                                           QStringLiteral("refs/heads/master")}) == 0;
    return history;
}

bool smoke() { return std::getenv("KB_BENCH_SMOKE") != nullptr; }

void BM_PastSiteFacts(benchmark::State& state)
{
    const int commits = smoke() ? 200 : static_cast<int>(state.range(0));
    const int sites = smoke() ? 200 : static_cast<int>(state.range(1));
    const std::unique_ptr<History> history = makeHistory(commits, sites);
    if (!history->ok) {
        state.SkipWithError("git fast-import could not make the history");
        return;
    }
    std::set<std::string> asked;
    for (int s = 0; s < sites; ++s)
        asked.insert(siteId(s));
    std::size_t facts = 0;
    double peakAddedMb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        kb::bench::resetPeakRss();
        const double before = kb::bench::procStatusKb("VmRSS:");
        state.ResumeTiming();
        const auto past = ss::pastSiteFacts(history->dir.path(), asked);
        state.PauseTiming();
        peakAddedMb = (kb::bench::procStatusKb("VmHWM:") - before) / 1024;
        facts = 0;
        for (const auto& [id, list] : past)
            facts += list.size();
        state.ResumeTiming();
    }
    state.counters["commits"] = commits;
    state.counters["sites_asked"] = sites;
    state.counters["facts_found"] = static_cast<double>(facts);
    state.counters["peak_added_MB"] = peakAddedMb;
    state.counters["per_commit_us"] = benchmark::Counter(
        static_cast<double>(commits) * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_PastSiteFacts)
    ->Args({2000, 2000})
    ->Args({50000, 2000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
