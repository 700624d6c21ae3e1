// The serial port object's bond to the COM-port group: which selector controls it fills and how
// they show its settings. It lives with the main window because only the window has controls.
#include "serial/TComPort.h"

#include <string>

#include "MyWindowObject/Controls.h"
#include "platform/combo_list.h"

using MyWindowObject::MyComboBox;

namespace {

// Item texts of the setting selectors; an item's index is the setting's value.
const wchar_t* const kStopBitsItems[] = {L"1", L"1.5", L"2"};
const wchar_t* const kParityItems[] = {L"нет", L"нечет", L"чет"};
const wchar_t* const kCharSizeItems[] = {L"5", L"6", L"7", L"8"};
const wchar_t* const kBaudItems[] = {L"110",   L"300",   L"600",   L"1200",  L"2400",  L"4800",  L"9600",
                                     L"14400", L"19200", L"38400", L"56000", L"57600", L"115200"};

// The selector when it still exists and has a window.
std::shared_ptr<MyComboBox> live_selector(const std::weak_ptr<MyComboBox>& selector)
{
    std::shared_ptr<MyComboBox> combo = selector.lock();
    return combo && combo->hwnd ? combo : nullptr;
}

void append_item(MyComboBox& combo, const std::wstring& text)
{
    platform::combo_add(combo.hwnd, text);
    ++combo.item_count;
}

template <std::size_t N>
void fill_selector(const std::weak_ptr<MyComboBox>& selector, const wchar_t* const (&items)[N])
{
    if (auto combo = live_selector(selector))
        for (const wchar_t* item : items)
            append_item(*combo, item);
}

void select_in(const std::weak_ptr<MyComboBox>& selector, int index)
{
    if (auto combo = live_selector(selector))
        platform::combo_select(combo->hwnd, index);
}

}  // namespace

void TComPort::AttachSelectors(std::weak_ptr<MyComboBox> baud, std::weak_ptr<MyComboBox> stop_bits_box,
                               std::weak_ptr<MyComboBox> char_size_box, std::weak_ptr<MyComboBox> parity_box,
                               std::weak_ptr<MyComboBox> port_box)
{
    if (selectors_attached)
        return;
    selectors_attached = true;
    baud_selector = std::move(baud);
    stop_bits_selector = std::move(stop_bits_box);
    char_size_selector = std::move(char_size_box);
    parity_selector = std::move(parity_box);
    port_selector = std::move(port_box);

    fill_selector(stop_bits_selector, kStopBitsItems);
    fill_selector(parity_selector, kParityItems);
    fill_selector(char_size_selector, kCharSizeItems);
    fill_selector(baud_selector, kBaudItems);
}

void TComPort::RefreshSelectors()
{
    if (!selectors_attached)
        return;
    const std::shared_ptr<MyComboBox> port_combo = port_selector.lock();
    if (port_combo) {
        // The list of the start-up's discovery, which chose the port: a second probe of every
        // number a moment later would only cost the start-up its time again.
        if (ports.empty())
            GetComNumber();
        if (port_combo->hwnd) {
            platform::set_redraw(port_combo->hwnd, false);
            platform::combo_reset(port_combo->hwnd);
            // The count sizes the dropped list, so it follows the entries, also on a refill.
            port_combo->item_count = 0;
            for (unsigned number : ports)
                append_item(*port_combo, L"COM" + std::to_wstring(number));
            platform::set_redraw(port_combo->hwnd, true);
        }
    }
    select_in(stop_bits_selector, static_cast<int>(stop_bits));
    select_in(parity_selector, static_cast<int>(parity));
    select_in(char_size_selector, static_cast<int>(char_size_index));
    select_in(baud_selector, baud_index);
    if (port_combo && port_combo->hwnd)
        platform::combo_select(port_combo->hwnd, use_index ? static_cast<int>(port) : 0);
}
