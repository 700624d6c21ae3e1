// The COM-port group: its row, label and combo box, and how the combo box is bound to the port.
#include "mainwindow/MySettingsContainer.h"

#include "mainwindow/MainWindowLayout.h"
#include "platform/combo_list.h"
#include "platform/gdi_text.h"
#include "protocol/AlgorithmWork.h"
#include "serial/MyWorkTransport.h"
#include "startup/SystemMetrics.h"

using MyWindowObject::MyBaseGroupBox;
using MyWindowObject::MyComboBox;

namespace {

// Notification codes of a combo box (CBN_SELCHANGE, CBN_DROPDOWN).
constexpr unsigned kSelectionChanged = 1;
constexpr unsigned kListDropping = 7;

// The widest entry the list can ever hold.
constexpr const wchar_t* kWidestPortName = L"COM255";

// The window height of a drop-down combo box includes its dropped list, so the height set here
// decides how many rows show. item_count comes from the last filling of the list, so the room
// follows the ports found then.
void make_room_for_list(MyComboBox& combo)
{
    const std::uint32_t rows = main_window_layout::dropdown_rows(combo.item_count, combo.max_visible);
    const std::uint32_t height = main_window_layout::dropped_height(rows, combo.item_height, combo.field_height);
    platform::resize_hidden_then_show(combo.hwnd, static_cast<int>(combo.width), static_cast<int>(height));
}

void report_selection(MyComboBox& combo)
{
    if (!combo.select_callback)
        return;
    const int index = combo.hwnd ? platform::combo_selection(combo.hwnd) : 0;
    // A copy, so the callback may replace itself while it runs.
    PortSelectCallback callback = combo.select_callback;
    callback(&combo, index);
}

// The combo box's notifications: room for the list before it drops, the selection callback on a
// change. Nothing once the combo box is gone.
void on_port_combo_command(const std::weak_ptr<MyComboBox>& combo, unsigned code)
{
    // The lock also keeps the combo box alive until the notification is handled, even if the
    // callback lets go of its other owners.
    const std::shared_ptr<MyComboBox> box = combo.lock();
    if (!box)
        return;
    if (code == kListDropping)
        make_room_for_list(*box);
    else if (code == kSelectionChanged)
        report_selection(*box);
}

}  // namespace

void MySetting_RS232::create(const std::shared_ptr<MyBaseGroupBox>& box, unsigned item_height, unsigned row_height,
                             unsigned combo_height, HFONT font, PortSelectCallback& on_select)
{
    create_label(*box, row_height, font);
    create_combo(*box, item_height, combo_height, font);

    // The gaps grow with the display's DPI, as the fonts do.
    const std::uint32_t gap = main_window_layout::scaled(5, system_metrics().dpi);
    // Five pixels at 96 DPI become ten at 192. The spring takes the same gap as its least width,
    // so the label and the combo box do not touch in a narrow row.
    set_margins(gap);
    auto spring = std::make_shared<MyWindowObject::MyHorizontalSpring>();
    spring->width_mode = 1;
    spring->minimum_width = gap;
    spring->has_min_width = true;
    add_children({com_label, spring, com_combo});

    // The box keeps this handler, so it refers to the combo box weakly: a shared pointer here
    // would keep the combo box alive as long as the handler.
    box->on_command(static_cast<unsigned>(com_combo->control_id),
                    [combo = std::weak_ptr<MyComboBox>(com_combo)](unsigned code, std::intptr_t) {
                        on_port_combo_command(combo, code);
                    });
    com_combo->select_callback = std::move(on_select);
    // A moved-from std::function is valid but its content is unspecified; clearing it leaves the
    // caller's one empty for certain.
    on_select = nullptr;
}

void MySetting_RS232::create_label(MyBaseGroupBox& box, unsigned row_height, HFONT font)
{
    if (com_label->created)
        return;
    com_label->create(box, font, row_height, system_metrics().cy_fixed_frame);
}

// The width is measured from the longest port name in this font, not from the ports present, so a
// later refill with longer names still fits.
void MySetting_RS232::create_combo(MyBaseGroupBox& box, unsigned item_height, unsigned combo_height, HFONT font)
{
    if (com_combo->created)
        return;
    const SystemMetrics& m = system_metrics();
    const platform::FontBox glyphs = platform::font_box(box.hwnd, font);
    const std::uint32_t text =
        static_cast<std::uint32_t>(MyWindowObject::text_width(box.hwnd, kWidestPortName, font, 0));
    const std::uint32_t combo_width =
        main_window_layout::combo_width(text, m.cx_vscroll, m.cx_frame, glyphs.has_outline, glyphs.left);
    // Kept in the combo box because make_room_for_list reads them each time the list drops.
    com_combo->item_height = item_height;
    com_combo->max_visible = max_visible_entries;
    com_combo->create(box, font, combo_width, combo_height);
}

MySettingsContainer::MySettingsContainer() : rs232(std::make_shared<MySetting_RS232>())
{
    rs232->name = L"horisontal composier setting rs232";
    rs232->com_label = std::make_shared<MyWindowObject::MyLabel>();
    rs232->com_label->name = L"label com";
    rs232->com_label->text = L"COM-порт";
    rs232->com_combo = std::make_shared<MyComboBox>();
    rs232->com_combo->name = L"combobox";
}

MySettingsContainer::~MySettingsContainer() = default;

// The order matters: RefreshSelectors returns at once until the selectors are attached, and it
// fills only a combo box that has a window. So the controls are created first, then attached, then
// filled, and receiving starts last.
void MySettingsContainer::create(AlgorithmWork* engine, const std::shared_ptr<MyBaseGroupBox>& box,
                                 unsigned item_height, unsigned row_height, unsigned combo_height, HFONT font,
                                 PortSelectCallback& on_select)
{
    rs232->create(box, item_height, row_height, combo_height, font, on_select);
    engine->attach_port_selector(rs232->com_combo);
    fix_row_height();
    box->set_content(rs232);
    engine->port()->RefreshSelectors();
    engine->start_receiving();
}

// Freezes the row at the least height its children need now. The invalidations come after the
// change, so that heights worked out under the old mode are not used again.
void MySettingsContainer::fix_row_height()
{
    const std::uint32_t height = rs232->min_height();
    rs232->height = height;
    rs232->height_mode = 0;
    rs232->fixed_height_value = height;
    rs232->invalidate_min_height();
    rs232->invalidate_floored_height();
}
