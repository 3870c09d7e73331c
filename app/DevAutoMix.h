// Developer option `--automix FILE...`: plays the files as the window's engine's automatic mix,
// starting on the first, the others as the library, through the default sound device, so the
// window shows the mix as it plays; the program quits when each file has played once and the mix
// has stopped. For scripted and headless runs only.
#pragma once

#include <QStringList>

namespace ryvo {

class RyvoApp;

// The files after `--automix` up to the next option; empty when the option is absent.
QStringList autoMixFiles(const QStringList& arguments);
// Reads the files and starts the mix on the window's engine once the main view has appeared
// (GUI thread); false when no file could be read.
bool startDevAutoMix(RyvoApp& app, const QStringList& files);

} // namespace ryvo
