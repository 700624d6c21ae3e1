// How a failure of the open port reaches the main window: a posted message, since the port's
// input-output thread must never wait for the user-interface thread.
#include "serial/MyWorkTransport.h"

#include "mainwindow/TMainWindow.h"
#include "platform/window_messages.h"
#include "protocol/AlgorithmWork.h"

void MyWorkTransport::on_port_error() {
    if (engine && engine->window) {
        platform::post_window_message(engine->window->hwnd, TMainWindow::msg_port_failed, 0, 0);
    }
}
