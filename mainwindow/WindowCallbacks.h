// Callbacks the main window hands to other objects. Each holds only a weak reference to the
// window and does nothing once the window is gone, so a late call never reaches a dead object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "MyWindowObject/MyBaseGroupBox.h"

// A callback that calls `handler` on the window with the callback's arguments.
template <class Window, class... Args>
std::function<void(Args...)> window_callback(std::weak_ptr<Window> self, void (Window::*handler)(Args...))
{
    return [self = std::move(self), handler](Args... args) {
        if (auto window = self.lock())
            ((*window).*handler)(args...);
    };
}

// A WM_COMMAND handler that calls `handler` on the window; the notification is not looked at.
template <class Window>
MyWindowObject::MyBaseGroupBox::CommandHandler window_command(std::weak_ptr<Window> self, void (Window::*handler)())
{
    return [self = std::move(self), handler](unsigned, std::intptr_t) {
        if (auto window = self.lock())
            ((*window).*handler)();
    };
}
