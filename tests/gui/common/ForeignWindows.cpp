/*
 * Talks to the X server through the application's own Qt connection to find, picture and close
 * other programs' windows. find() walks the root window's direct children and matches each one's
 * title, read by title() with atoms interned by atom(). The Window it returns carries the id that
 * requestClose() and picture() take. Every xcb reply is wrapped by owned(), so it is freed on each
 * return path. Without an X11 connection, each call gives its empty result.
 */
#include "ForeignWindows.h"

#include "Screenshots.h"

#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QSaveFile>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// xcb replies are malloc'ed and freed by the caller.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Deduces T from the reply, so callers write owned(xcb_..._reply(...)) without naming the reply
// type; a failed request gives a null reply and so an empty pointer.
template <typename T>
Reply<T> owned(T* reply)
{
    return Reply<T>(reply, &std::free);
}

// Null when there is no application or it does not run on X11, which every caller takes as "cannot
// be done".
xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    // The 0 asks the server to create the atom if it does not exist yet; only a failed request
    // gives XCB_ATOM_NONE.
    const auto reply = owned(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, quint16(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The window's UTF-8 title (_NET_WM_NAME), else its WM_NAME.
QString title(xcb_connection_t* c, xcb_window_t window)
{
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    for (const auto& [property, type] : {std::pair{atom(c, "_NET_WM_NAME"), utf8},
                                         std::pair{xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_STRING)}}) {
        // Reads at most 1024 32-bit units (4096 bytes). An absent property, or one of another
        // type, comes back with length 0, which moves on to WM_NAME. Both are decoded as UTF-8.
        const auto reply = owned(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr));
        if (reply && xcb_get_property_value_length(reply.get()) > 0)
            return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                     xcb_get_property_value_length(reply.get()));
    }
    return QString();
}

xcb_window_t rootWindow(xcb_connection_t* c)
{
    // The root of the first screen the server lists in its setup.
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

} // namespace

ForeignWindows::Window ForeignWindows::find(const QString& wanted)
{
    xcb_connection_t* c = connection();
    if (!c)
        return {};
    // Only the root's direct children are searched; without a reparenting window manager, these
    // are the programs' top-level windows.
    const auto tree = owned(xcb_query_tree_reply(c, xcb_query_tree(c, rootWindow(c)), nullptr));
    if (!tree)
        return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // Children come in stacking order, bottom to top; the first whose title matches exactly wins.
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        if (title(c, children[i]) != wanted)
            continue;
        Window found;
        found.id = children[i];
        found.title = wanted;
        // Coordinates are relative to the parent, here the root, so they are screen positions;
        // geometry stays an empty QRect if the reply fails.
        if (const auto geometry = owned(xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr)))
            found.geometry = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
        // viewable is true only when the window and all its ancestors are mapped.
        if (const auto attributes =
                owned(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr)))
            found.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        return found;
    }
    return {};
}

bool ForeignWindows::requestClose(quint32 id)
{
    xcb_connection_t* c = connection();
    if (!c || id == 0)
        return false;
    // Zero-initialised, so the unused data words are 0.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = atom(c, "WM_PROTOCOLS");
    // A WM_PROTOCOLS message carrying WM_DELETE_WINDOW, as a window manager's close button sends
    // it.
    event.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With no propagation and an empty event mask, the server delivers the event to the client
    // that created the window.
    const xcb_void_cookie_t cookie =
        xcb_send_event_checked(c, 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // xcb_request_check flushes and waits for the server, so a bad window id shows up here as an
    // error. True says only that the event was sent, not that the program closed its window.
    const auto error = owned(xcb_request_check(c, cookie));
    return !error;
}

QImage ForeignWindows::picture(const Window& window)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !window.id)
        return QImage();
    // Window 0 grabs from the whole screen, so the picture shows whatever lies on top in the
    // window's rectangle.
    return screen->grabWindow(0, window.geometry.x(), window.geometry.y(), window.geometry.width(),
                              window.geometry.height())
        .toImage();
}

QString ForeignWindows::saveScreen(const QString& name)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QString path = screenshotPath(name);
    if (!screen || path.isEmpty())
        return QString();
    const QPixmap picture = screen->grabWindow(0);
    // QSaveFile writes to a temporary file and only commit() replaces the target, so a failed save
    // leaves no partial PNG at path.
    QSaveFile file(path);
    if (picture.isNull() || !file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG") || !file.commit())
        return QString();
    qInfo().noquote() << "Screenshot saved:" << path;
    return path;
}
