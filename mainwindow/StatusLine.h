// One status text line of the main window. Any thread may leave a text for it; the user-interface
// thread shows it. The worker thread never touches the label: it sets `pending` and posts a
// message, and the window's message handling calls apply().
//
// At most one message per line is on its way: a window's queue is bounded, and the line only
// ever shows its latest text.
//
// Locks: `lock` guards `pending` and `posted` only. It is never held while another lock is taken or while a
// window text is set. `label` and `shown` belong to the user-interface thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace MyWindowObject {
class MyLabel;
}

class StatusLine {
public:
    StatusLine() = default;
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    // User-interface thread: binds the label and takes its current text as the one shown.
    void attach(std::shared_ptr<MyWindowObject::MyLabel> new_label);
    // Any thread: the text to show at the next apply(). True when the caller must post the
    // window's message for it; false while one is on its way (that one shows this text) and
    // when the text is the one the line shows already.
    bool set_pending(const std::wstring& text);
    // Any thread: the post that set_pending asked for failed; the next text posts again.
    void post_failed();
    // User-interface thread, on the message: the pending text; the next text posts again.
    std::wstring take_pending();
    // User-interface thread, on the message: shows the pending text unless it is the one
    // already shown.
    void apply();
    // User-interface thread: shows `text` at once; a pending text left from before is dropped.
    void set_now(const std::wstring& text);

    std::shared_ptr<MyWindowObject::MyLabel> label;
    std::wstring shown;
    std::mutex lock;
    std::wstring pending;
    bool posted = false;   // a message for `pending` is on its way; guarded by `lock`
    bool showing = false;  // the label is attached; guarded by `lock`

private:
    void show(const std::wstring& text);
};
