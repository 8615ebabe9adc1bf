// How long the main window takes from its construction until the first
// drive's rows are shown, over the real volume service and the real file
// system, with and without a drive whose volume never answers.
//
// BM_MainWindowStart/0: every drive answers. BM_MainWindowStart/1: the
// second drive's statvfs hangs until the window is up. The two rows should
// be close: the window asks the hanging volume nothing on its own thread.

#include "app/mainunit.h"
#include "explorer/filelistview.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "fakes/fakeservices.h"
#include "platform/ioservice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "benchwait.h"

namespace
{

using namespace benchwait;

// One window shown and closed before any is measured: the first loads the
// icon theme, fonts and plugins that every later one shares.
void WarmUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    TFakeServices fake;
    fake.Volumes.AddDrive(QLatin1Char('C'), QStringLiteral("/"));
    GlobalParams = TGlobalParams();
    auto window = std::make_unique<TMainWindow>(fake.Services());
    SetNotificationReceiver(window.get());
    window->show();
    Wait([&] { return window->ExpListView->ItemCount() > 0 && !window->ExpListView->ListingPending(); });
    SetNotificationReceiver(nullptr);
}

void BM_MainWindowStart(benchmark::State &state)
{
    const bool hanging = state.range(0) != 0;
    QTemporaryDir dir;
    if (!dir.isValid())
        throw std::runtime_error("no temporary folder");
    const QString slow = dir.filePath(QStringLiteral("slow"));
    WarmUp();
    for (auto _ : state) {
        // C: over the root, D: over a folder whose volume may hang.
        TFakeMountTable table;
        table.Text = QByteArray("1 1 8:1 / / rw - ext4 /dev/sda1 rw\n") + "2 1 8:2 / " + QFile::encodeName(slow) +
                     " rw - ext4 /dev/sdb1 rw\n";
        if (hanging)
            table.Hang(slow);
        TIoService io;
        TFakeServices fake;
        GlobalParams = TGlobalParams();
        const auto t0 = TClock::now();
        TLinuxVolumeService volumes(&table, &io);
        TServices services = fake.Services();
        services.Volumes = &volumes;
        auto window = std::make_unique<TMainWindow>(services);
        SetNotificationReceiver(window.get());
        window->show();
        Wait([&] { return window->ExpListView->ItemCount() > 0 && !window->ExpListView->ListingPending(); });
        const auto t1 = TClock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        SetNotificationReceiver(nullptr);
        window.reset();
        if (hanging) {
            // Let the volume answer before the table goes.
            Wait([&] { return table.Waiting() == 1; });
            table.Go();
            Wait([&] { return volumes.Answer(QLatin1Char('D')) == TDriveAnswer::Ready; });
        }
    }
}
BENCHMARK(BM_MainWindowStart)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

#include "benchmain.h"
NORVANE_BENCHMARK_MAIN()
