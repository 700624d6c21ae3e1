// The two alternatives of the main window's progress area: a column with the action buttons
// ("Опросить", "СТАРТ") and a column with the activity and transfer bars. The main window puts
// one of them at a time into its row; the engine moves the bars while the progress column stands
// there.
#pragma once

#include <atomic>
#include <memory>

#include "MyWindowObject/Composiers.h"
#include "MyWindowObject/Controls.h"

class MyContainer_Button : public MyWindowObject::VerticalComposier {
public:
    // Takes the buttons off the screen at once; the springs between them have no window.
    void hide() override;

    std::shared_ptr<MyWindowObject::MyButton> button_get;
    std::shared_ptr<MyWindowObject::MyButton> button_start;
};

class MyContainer_Progress : public MyWindowObject::VerticalComposier {
public:
    // Takes the bars off the screen at once; the separator and spring have no window.
    void hide() override;

    std::shared_ptr<MyWindowObject::MyProgresBar> bar_small;   // activity, 0-15, cycling
    std::shared_ptr<MyWindowObject::MyProgresBar> bar_normal;  // transfer, 0 to the pack count
};

class MyProcessContainer {
public:
    // Builds both columns and their members; no native window and no child is made here.
    MyProcessContainer();
    virtual ~MyProcessContainer();
    MyProcessContainer(const MyProcessContainer&) = delete;
    MyProcessContainer& operator=(const MyProcessContainer&) = delete;

    std::shared_ptr<MyContainer_Button> button_column;
    std::shared_ptr<MyContainer_Progress> progress_column;
    // Switched on the user-interface thread, read by the engine's worker before it moves a bar.
    std::atomic<bool> buttons_shown{false};
};
