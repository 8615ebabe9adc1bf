#pragma once
// The picture decoding helper: the program's own executable started with
// cPictureDecoderArgument. It decodes one picture at a time, for as long as
// the program keeps its socket open.

#include <QString>

inline constexpr char cPictureDecoderArgument[] = "--picture-decoder";
// Set in a helper's environment by tests only: the helper then honours the
// faults a request asks for.
inline constexpr char cHelperTestFaultsVariable[] = "NORVANE_PICTURE_DECODER_TEST_FAULTS";

// Whether the command line starts the helper.
bool IsPictureDecoderCommandLine(int argc, char **argv);
// The helper's whole life; its exit code. Needs no display.
int RunPictureDecoderHelper(int argc, char **argv);
