// The COM-port group of the main window: the label "COM-порт", a stretchable gap and the
// drop-down list of present ports. Building it binds the list to the serial port object, fills
// it, selects the chosen port (which opens it) and starts the transport's receive thread.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "MyWindowObject/Composiers.h"
#include "MyWindowObject/Controls.h"

class AlgorithmWork;

using PortSelectCallback = std::function<void(MyWindowObject::MyComboBox*, int)>;

class MySetting_RS232 : public MyWindowObject::HorisontalComposier {
public:
    // Most entries the dropped list makes room for; more are reached with its scroll bar.
    static constexpr std::uint32_t max_visible_entries = 8;

    // Creates the label and the combo box (once) inside `box`, puts them into this row and
    // wires the combo box; `on_select` is moved into the combo box.
    void create(const std::shared_ptr<MyWindowObject::MyBaseGroupBox>& box, unsigned item_height, unsigned row_height,
                unsigned combo_height, HFONT font, PortSelectCallback& on_select);

    std::shared_ptr<MyWindowObject::MyLabel> com_label;
    std::shared_ptr<MyWindowObject::MyComboBox> com_combo;

private:
    void create_label(MyWindowObject::MyBaseGroupBox& box, unsigned row_height, HFONT font);
    void create_combo(MyWindowObject::MyBaseGroupBox& box, unsigned item_height, unsigned combo_height, HFONT font);
};

class MySettingsContainer {
public:
    MySettingsContainer();
    virtual ~MySettingsContainer();
    MySettingsContainer(const MySettingsContainer&) = delete;
    MySettingsContainer& operator=(const MySettingsContainer&) = delete;

    void create(AlgorithmWork* engine, const std::shared_ptr<MyWindowObject::MyBaseGroupBox>& box, unsigned item_height,
                unsigned row_height, unsigned combo_height, HFONT font, PortSelectCallback& on_select);

    std::shared_ptr<MySetting_RS232> rs232;

private:
    void fix_row_height();
};
