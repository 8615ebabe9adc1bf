#pragma once
// The whole main window on a fake drive C: over a folder, shown and listing
// it, with the notifications posted to it: where the tests that drive the
// window as a user does begin.

#include "app/mainunit.h"
#include "common/testhelpers.h"
#include "explorer/filetreeview.h"
#include "explorer/filelistview.h"
#include "explorer/globalparams.h"
#include "explorer/notifications.h"
#include "fakes/fakeservices.h"

#include <QTest>

#include <memory>

struct TShownMainWindow {
    TFakeServices Fake;
    std::unique_ptr<TMainWindow> W;

    TShownMainWindow() = default;
    TShownMainWindow(const TShownMainWindow &) = delete;
    TShownMainWindow &operator=(const TShownMainWindow &) = delete;
    ~TShownMainWindow() { SetNotificationReceiver(nullptr); }

    // Opens the window on the folder and waits until its list holds the
    // folder's entries; Fake may be set up before.
    void Open(const QString &folder, int entries)
    {
        Fake.Volumes.AddDrive('C', folder);
        GlobalParams = TGlobalParams();
        W = std::make_unique<TMainWindow>(Fake.Services());
        SetNotificationReceiver(W.get());
        W->show();
        QVERIFY(QTest::qWaitForWindowExposed(W.get()));
        QTRY_COMPARE(GlobalParams.gSelectedPathW, QString("C:\\"));
        QTRY_COMPARE(W->ExpListView->ItemCount(), entries);
        QVERIFY(ExplorerSettled(*W->ExpTreeView, *W->ExpListView));
    }

    // The list row with this caption, or -1.
    int Row(const QString &caption) const
    {
        for (int i = 0; i < W->ExpListView->ItemCount(); ++i)
            if (W->ExpListView->ItemCaption(i) == caption)
                return i;
        return -1;
    }
};
