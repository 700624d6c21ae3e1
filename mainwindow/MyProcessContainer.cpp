// The button column, the progress column and the container that holds both.
#include "mainwindow/MyProcessContainer.h"

namespace {

// A null pointer is skipped, so a column can be hidden even when one of its controls was not set.
template <class T>
void hide_if_present(const std::shared_ptr<T>& member)
{
    if (member)
        member->hide();
}

// Hands back the pointer it was given, so a control can be created, named and stored in one
// expression. The pointer must not be null, as it is dereferenced unchecked.
template <class Control>
std::shared_ptr<Control> named(std::shared_ptr<Control> control, const wchar_t* name)
{
    control->name = name;
    return control;
}

}  // namespace

void MyContainer_Button::hide()
{
    hide_if_present(button_get);
    hide_if_present(button_start);
}

void MyContainer_Progress::hide()
{
    hide_if_present(bar_small);
    hide_if_present(bar_normal);
}

MyProcessContainer::MyProcessContainer()
{
    auto buttons = std::make_shared<MyContainer_Button>();
    buttons->button_get = named(std::make_shared<MyWindowObject::MyButton>(L"Опросить"), L"button get");
    buttons->button_start = named(std::make_shared<MyWindowObject::MyButton>(L"СТАРТ"), L"button start");
    buttons->name = L"vertical composier button";
    // The move comes last because it empties the local pointer; children and name must be set
    // before it.
    button_column = std::move(buttons);

    auto bars = std::make_shared<MyContainer_Progress>();
    bars->bar_small = named(std::make_shared<MyWindowObject::MyProgresBar>(), L"progress bar small");
    bars->bar_normal = named(std::make_shared<MyWindowObject::MyProgresBar>(), L"progress bar normal");
    bars->name = L"vertical composier progress";
    progress_column = std::move(bars);
}

MyProcessContainer::~MyProcessContainer() = default;
