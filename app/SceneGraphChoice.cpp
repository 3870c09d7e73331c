// GUI thread, once, before the first Qt Quick window.
#include "app/SceneGraphChoice.h"

#include "platform/Log.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtGlobal>

namespace ryvo {

bool isSoftwareRasterizer(const QString& glRenderer) {
    // Mesa's llvmpipe and softpipe (also under zink: "zink (llvmpipe ...)"), its classic
    // "Software Rasterizer" (swrast), and the basic render driver of a Windows host's GPU layer.
    static const char* const kSoftware[] = {"llvmpipe", "softpipe", "swrast", "software rasterizer",
                                            "basic render driver"};
    for (const char* name : kSoftware)
        if (glRenderer.contains(QLatin1String(name), Qt::CaseInsensitive)) return true;
    return false;
}

QString probeOpenGLRenderer() {
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface)) return {};
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    QString renderer = name ? QString::fromUtf8(name) : QString();
    context.doneCurrent();
    return renderer;
}

bool chooseSceneGraph() {
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) return false;
    const QString renderer = probeOpenGLRenderer();
    if (renderer.isEmpty()) return false;   // Qt finds its own way (no OpenGL: software already)
    if (!isSoftwareRasterizer(renderer)) {
        logLine(QStringLiteral("🖥️ Windows drawn with OpenGL by ") + renderer);
        return false;
    }
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The software scene graph's loop paces a running animation's frames by the platform's
    // update requests, 5 ms apart by default, and no display refresh holds them back: the
    // splash drew 354 frames in 8 s. One refresh of a common display apart instead (155 frames).
    // Read on the first request, so setting it before the first window is in time.
    if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME")) qputenv("QT_QPA_UPDATE_IDLE_TIME", "16");
    logLine(QStringLiteral("🖥️ No GPU draws OpenGL here (") + renderer +
            QStringLiteral("): windows drawn by Qt's software scene graph, without shader effects"));
    return true;
}

} // namespace ryvo
