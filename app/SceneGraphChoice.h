// Which scene graph draws the windows, chosen once at start-up from what actually renders.
//
// Qt Quick asks for OpenGL whenever the platform offers it, and the views turn their glows,
// shadows and meter layers off only for Qt's software scene graph. Without a GPU driver Mesa still
// offers OpenGL, drawn by a software rasteriser (llvmpipe, softpipe, swrast): every effect and
// every full-window frame is then computed on the processor, several cores' worth while a mix
// plays, and the audio threads starve behind it. Qt's software scene graph repaints only what
// changed and draws no shader effects. So before the first window is made the OpenGL renderer is
// read, and a software one selects the software scene graph. A scene graph or RHI backend set by
// the user (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is left as it is.
// GUI thread, after the QGuiApplication is made and before any Qt Quick window exists.
#pragma once

#include <QString>

namespace ryvo {

// True when the OpenGL renderer string names a software rasteriser rather than a GPU.
bool isSoftwareRasterizer(const QString& glRenderer);

// The OpenGL renderer string of a context made and dropped for the question; empty when the
// platform offers no OpenGL or the context cannot be made.
QString probeOpenGLRenderer();

// Chooses Qt's software scene graph when OpenGL is drawn by a software rasteriser and the user
// set no backend, with animation frames at most about 60 a second; logs what draws the windows.
// Returns true when it chose the software one.
bool chooseSceneGraph();

} // namespace ryvo
