#pragma once
// The picture decoding helper: the program's own executable started with
// cPictureDecoderArgument. It decodes one picture at a time, for as long as
// the program keeps its socket open.

#include "platform/fileio.h"

#include <QByteArray>
#include <QString>

struct TPictureAnswer;

inline constexpr char cPictureDecoderArgument[] = "--picture-decoder";

// Whether the command line starts the helper.
bool IsPictureDecoderCommandLine(int argc, char **argv);

// Where a helper built into a test program does what the program's helper
// never does: misbehave. The program's helper has none.
class IPictureHelperHooks
{
public:
    virtual ~IPictureHelperHooks() = default;
    // Inside the sandbox, after a request has come and before its picture
    // is decoded; file is the picture's descriptor.
    virtual void BeforeDecode(int socket, int file) = 0;
    // The header and the sealed memory of an answer about to be sent.
    virtual void BeforeAnswer(const TPictureAnswer &answer, QByteArray &header, TUniqueFd &memory) = 0;
};

// The helper's whole life; its exit code. Needs no display. argc and argv are
// the program's.
int RunPictureDecoderHelper(int argc, char **argv, IPictureHelperHooks *hooks = nullptr);
