// Developer option `--automix FILE...`: plays the files as the engine's automatic mix, starting on
// the first, the others as the library, through the default sound device; the program quits when
// each file has played once and the mix has stopped. For scripted and headless runs only.
#pragma once

#include <QStringList>

namespace ryvo {

// The files after `--automix` up to the next option; empty when the option is absent.
QStringList autoMixFiles(const QStringList& arguments);
// Starts the mix (GUI thread); false when no file could be read.
bool startDevAutoMix(const QStringList& files);

} // namespace ryvo
