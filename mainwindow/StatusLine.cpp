// One status line of the main window: a pending text from any thread, shown on the UI thread.
#include "mainwindow/StatusLine.h"

#include "MyWindowObject/Controls.h"

void StatusLine::attach(std::shared_ptr<MyWindowObject::MyLabel> new_label)
{
    label = std::move(new_label);
    shown = label->text;
    std::lock_guard<std::mutex> guard(lock);
    pending = shown;
    showing = true;
}

bool StatusLine::set_pending(const std::wstring& text)
{
    std::lock_guard<std::mutex> guard(lock);
    // Once the line has its label, with no message on its way the pending text is the one shown
    // (attach, apply and set_now leave it so): the same text again would change nothing, and the
    // engine leaves the same texts for every pack.
    if (showing && !posted && text == pending)
        return false;
    pending = text;
    const bool must_post = !posted;
    posted = true;
    return must_post;
}

void StatusLine::post_failed()
{
    std::lock_guard<std::mutex> guard(lock);
    posted = false;
}

std::wstring StatusLine::take_pending()
{
    std::lock_guard<std::mutex> guard(lock);
    posted = false;
    return pending;
}

void StatusLine::apply()
{
    std::wstring text = take_pending();
    if (!label || text == shown)
        return;
    shown = std::move(text);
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
