// One status line of the main window: a pending text from any thread, shown on the UI thread.
#include "mainwindow/StatusLine.h"

#include "MyWindowObject/Controls.h"

void StatusLine::attach(std::shared_ptr<MyWindowObject::MyLabel> new_label)
{
    label = std::move(new_label);
    shown = label->text;
}

void StatusLine::set_pending(const std::wstring& text)
{
    std::lock_guard<std::mutex> guard(lock);
    pending = text;
}

void StatusLine::apply()
{
    if (!label)
        return;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (pending == shown)
            return;
        shown = pending;
    }
    label->set_text(shown);
}

void StatusLine::set_now(const std::wstring& text)
{
    if (label && text != shown) {
        shown = text;
        label->set_text(shown);
    }
    std::lock_guard<std::mutex> guard(lock);
    pending = shown;
}
