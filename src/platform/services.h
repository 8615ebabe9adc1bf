#pragma once
// The operating system's services, created in main() (or by a test) and
// handed down; none of the pointers is owned here.

class IVolumeService;
class IShellInfo;
class ISoundService;
class IProcessLauncher;
class IDocumentOpener;
class IDialogs;
class IDesktopGeometry;
class ISystemEncoding;

struct TServices {
    IVolumeService *Volumes = nullptr;
    IShellInfo *Shell = nullptr;
    ISoundService *Sound = nullptr;
    IProcessLauncher *Launcher = nullptr;
    IDocumentOpener *Documents = nullptr;
    IDialogs *Dialogs = nullptr;
    IDesktopGeometry *Desktop = nullptr;
    ISystemEncoding *Encoding = nullptr;
};
