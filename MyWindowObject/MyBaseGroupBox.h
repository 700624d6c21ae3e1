// A window that hosts a content tree: it lays the tree out inside itself, dispatches its
// children's notifications to handlers registered per control and keeps the keyboard focus
// chain of the controls it hosts. The top-level window and the panel are boxes.
//
// Declared without Windows headers so the object tree can reach a box from its content root;
// the definitions are in the Windows build.
#pragma once

#include "MyWindowObject/CommonObject.h"

#include <cstdint>
#include <functional>
#include <map>

struct tagNMHDR;  // NMHDR
struct HDC__;     // HDC
struct HBRUSH__;  // HBRUSH

namespace MyWindowObject {

using DeviceContext = HDC__*;
using BrushHandle = HBRUSH__*;

class MyBaseGroupBox : public WindowObject {
public:
    // WM_COMMAND: notification code and lParam (the control's window).
    using CommandHandler = std::function<void(unsigned, std::intptr_t)>;
    // WM_NOTIFY: notification code and the header.
    using NotifyHandler = std::function<void(unsigned, tagNMHDR*)>;
    // WM_CTLCOLORSTATIC: the control's device context; the brush to paint its background with.
    using ColorHandler = std::function<BrushHandle(DeviceContext)>;

    MyBaseGroupBox() = default;
    // Releases the content after detaching it from this box.
    ~MyBaseGroupBox() override;

    std::weak_ptr<CommonObject> tab_head;  // first object of this box's focus chain
    CommonObject* tab_head_raw = nullptr;  // the same, compared by replace_tab_head
    Ptr content;
    std::map<unsigned, CommandHandler> command_handlers;  // by child control identifier
    std::map<unsigned, NotifyHandler> notify_handlers;    // by child control identifier
    std::map<WindowHandle, ColorHandler> color_handlers;  // by child window

    // Makes `root` the layout root shown in this box and rebuilds the focus chain.
    void set_content(Ptr root);
    // A second registration for the same key replaces the first.
    void on_command(unsigned id, CommandHandler f);
    void on_notify(unsigned id, NotifyHandler f);
    void on_ctl_color(WindowHandle child, ColorHandler f);
    // Links the tab stops of the content, in layout order, into this box's chain; objects that
    // are already linked keep their place, so running it again changes nothing.
    void rebuild_tab_chain();

    // Handler dispatch shared by the top-level window and the panel: true when a non-empty
    // handler was found (and called through a copy, so it may replace handlers while it runs).
    bool dispatch_command(unsigned id, unsigned code, std::intptr_t lparam);
    bool dispatch_notify(tagNMHDR* header);
    bool dispatch_ctl_color(WindowHandle child, DeviceContext dc, BrushHandle& brush);

    void replace_tab_head(CommonObject* old_head, std::weak_ptr<CommonObject> new_head,
                          CommonObject* new_head_raw) override;
    // A nested box is one element of the outer chain and rebuilds its own chain meanwhile.
    void collect_tab_stops(PtrList& out) override;
    Ptr tab_first(bool backward, bool& entered) override;
    Ptr tab_enter(bool backward, bool& entered) override;
    Ptr tab_after_box(bool backward, bool& entered) override;
    void hide() override;
    void redraw() override;

private:
    Ptr last_of_chain();
};

}  // namespace MyWindowObject
