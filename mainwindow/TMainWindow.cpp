// The main window's construction: the engine side and the port choice (Initialize) and the
// control tree with its sizes, fonts and colours (OnCreate).
#include "mainwindow/TMainWindow.h"

#include <commctrl.h>

#include <algorithm>

#include "MyWindowObject/Composiers.h"
#include "MyWindowObject/Controls.h"
#include "MyWindowObject/MyPanel.h"
#include "mainwindow/MainWindowLayout.h"
#include "mainwindow/MyProcessContainer.h"
#include "mainwindow/MySettingsContainer.h"
#include "mainwindow/PortChoice.h"
#include "mainwindow/WindowCallbacks.h"
#include "platform/gdi_text.h"
#include "platform/top_window.h"
#include "platform/window_messages.h"
#include "protocol/AlgorithmWork.h"
#include "protocol/EndOnTerminate.h"
#include "protocol/MyListWindowTimer.h"
#include "protocol/MyWindowTimer.h"
#include "resources/resource_ids.h"
#include "serial/MyWorkTransport.h"
#include "startup/FirmwareImage.h"
#include "startup/Fonts.h"
#include "startup/Session.h"
#include "startup/SessionRun.h"
#include "startup/SessionSettings.h"
#include "startup/SystemMetrics.h"

using namespace MyWindowObject;
namespace layout = main_window_layout;

namespace {

// The first prompt; its "C" is a Latin capital letter, the rest of the word Cyrillic.
constexpr const wchar_t* kEnterAddressPrompt = L"Введите IP адрес и нажмите \"Cтарт\"";

// Margin of the exit button's caption: two Latin W.
constexpr const wchar_t* kExitCaptionMargin = L"WW";

// The size before the content is known: the constructor puts it into width and height, and
// create_window creates and centres the window with it.
constexpr int kInitialWidth = 400;
constexpr int kInitialHeight = 500;

// A gap the layout states in 96-DPI pixels, in pixels of the screen.
std::uint32_t gap(std::uint32_t pixels_at_96) { return layout::scaled(pixels_at_96, system_metrics().dpi); }

// The height is a minimum in 96-DPI pixels, scaled here, so callers must not scale it themselves.
std::shared_ptr<MyVerticalSpring> spring(std::uint32_t min_height = 5) { return make_vertical_spring(gap(min_height)); }

template <class T>
std::shared_ptr<T> make_named(const wchar_t* name)
{
    auto object = std::make_shared<T>();
    object->name = name;
    return object;
}

layout::LineMetrics line_of(HWND window, HFONT font)
{
    const platform::FontLine line = platform::font_line(window, font);
    return {line.height, line.external_leading};
}

// The height passed in is the one the comment's lines ask for; fit_comment_box_height may cut it
// once the other rows exist.
std::shared_ptr<MyEdit> create_comment_box(MyWindow& window, std::uint32_t box_width, std::uint32_t box_height)
{
    auto comment = make_named<MyEdit>(L"edit comments");
    comment->text = firmware_image().comment;
    comment->create(window, font_normal_9pt(), box_width, box_height);
    return comment;
}

std::shared_ptr<MyLabel> create_status_label(MyWindow& window, const wchar_t* name, const wchar_t* text, HFONT font,
                                             std::uint32_t label_width, std::uint32_t label_height)
{
    auto label = make_named<MyLabel>(name);
    label->text = text;
    label->create_centred(window, font, label_width, label_height);
    return label;
}

// A visible tab-stop push button of the given size, unless it exists already.
void create_push_button(MyWindow& window, MyButton& button, std::uint32_t button_width, std::uint32_t button_height,
                        HFONT font)
{
    if (button.created)
        return;
    // The size and the parent go into the button's fields because create() does not take them as
    // arguments, so they must be set before it.
    button.width = button_width;
    button.height = button_height;
    button.parent_hwnd = window.child_parent_hwnd();
    button.create(true, window.hwnd, font, true);
}

std::shared_ptr<MyButton> create_exit_button(MyWindow& window, std::uint32_t button_height)
{
    auto button = std::make_shared<MyButton>(L"Выход");
    button->name = L"button exit";
    // The width is measured from the caption plus the margin text in the button's own font, so it
    // follows the font and the DPI instead of a fixed number.
    const std::int32_t exit_width =
        text_width(window.hwnd, button->text + kExitCaptionMargin, font_normal_9pt(), system_metrics().cx_frame);
    create_push_button(window, *button, static_cast<std::uint32_t>(exit_width), button_height, font_normal_9pt());
    return button;
}

// The two status labels, one above the other, in a row of their own.
std::shared_ptr<HorisontalComposier> status_row_of(const std::shared_ptr<MyLabel>& status1,
                                                   const std::shared_ptr<MyLabel>& status2)
{
    auto block = make_named<VerticalComposier>(L"vertical composier status");
    block->add_children({status1, spring(), status2});
    // With the margins of both the block and the row cleared, the labels keep the full width of
    // the comment box and line up with it.
    block->clear_margins();
    auto row = make_named<HorisontalComposier>(L"horisontal composier status");
    row->add_children({block});
    row->clear_margins();
    return row;
}

// One of the engine's time-outs as a window timer of the main window.
class WindowTimeout : public EngineTimer {
public:
    explicit WindowTimeout(std::shared_ptr<MyWindowTimer> window_timer) : timer(std::move(window_timer)) {}
    ~WindowTimeout() override = default;

    void start(Callback callback, unsigned period_ms) override
    {
        // The window timer passes itself to its callback, while the engine's callback takes
        // nothing; the lambda drops the argument and owns the moved callback for as long as the
        // timer keeps it.
        timer->start([callback = std::move(callback)](MyWindowTimer*) { callback(); }, period_ms);
    }
    void stop() override { timer->stop(); }

private:
    const std::shared_ptr<MyWindowTimer> timer;
};

}  // namespace

TMainWindow::TMainWindow()
{
    width = kInitialWidth;
    height = kInitialHeight;
}

TMainWindow::~TMainWindow() = default;

// The callbacks registered by this class hold the window through this pointer, so they do not keep
// it alive. shared_from_this() throws unless a shared pointer owns the object already, so this
// cannot be used in the constructor.
std::weak_ptr<TMainWindow> TMainWindow::weak_self()
{
    return std::static_pointer_cast<TMainWindow>(shared_from_this());
}

// Needs the engine, which Initialize makes; port_open() tests for it and may be asked earlier.
TComPort& TMainWindow::serial_port() const { return *engine->port(); }

bool TMainWindow::port_open() const { return engine && engine->port_open(); }

unsigned TMainWindow::port_number() const { return serial_port().PortNumber(); }

// The engine and the port settings come before the window, because creating the window runs
// OnCreate, whose settings panel attaches to the engine and shows the chosen port. Sizing,
// centring and showing follow once the controls exist. A repeated call builds nothing and only
// tells whether there is a window.
bool TMainWindow::Initialize(const wchar_t* title, unsigned comport)
{
    if (initialized)
        return hwnd != nullptr;
    // A window not owned by a shared pointer fails here with std::bad_weak_ptr.
    engine = std::make_shared<AlgorithmWork>(
        this, std::make_shared<MyWorkTransport>(window_callback(weak_self(), &TMainWindow::on_port_state)));
    set_line_settings();
    TComPort& port = serial_port();
    port.GetComNumber();
    // If ports 3, 5 and 7 are present and 5 is remembered, the port object gets index 1 with
    // use_index set. If 4 is remembered, it gets the number 4 without use_index, and
    // RefreshSelectors then selects the first entry of the list.
    const port_choice::PortRef choice = port_choice::choose_remembered(port.ports, comport);
    port.port = choice.port;
    port.use_index = choice.use_index;

    // Set before the window is created, so a failed creation is not tried again: the next call
    // finds hwnd null and returns false.
    initialized = true;
    taskbar_created_message = platform::taskbar_button_created_message();
    platform::register_app_window_class(module_instance(), kWindowClassName, &MyWindow::wnd_proc);
    if (!created && !create_window(title))
        return false;

    rebuild_tab_chain();
    // Resizing comes before centring because centre_on_desktop works from width and height, which
    // by now belong to the built content rather than to the initial size.
    resize(width, height);
    centre_on_desktop();
    platform::show_window(hwnd);
    take_initial_focus();

    engine->notify_port_state();
    // create_timer() gives nullptr until this list is attached, so the engine may make its timers
    // only after this line.
    timer_list = attach_timer_list(hwnd);
    if (engine->window == this && !session_settings().test_gui)
        engine->create_timers();
    platform::set_big_icon(hwnd, module_instance(), IDI_KT850D_UPDATER);
    return true;
}

// The baud rate, stop bits, character size and parity are positions in the lists RefreshSelectors
// selects from, not the values themselves. Counting from 110 as 0, baud entry 11 is 57600; entry 3
// of 5, 6, 7, 8 is 8. Reordering those lists means changing these numbers too.
void TMainWindow::set_line_settings()
{
    TComPort& port = serial_port();
    port.baud_index = 11;      // 57600 baud
    port.stop_bits = 0;        // one stop bit
    port.char_size_index = 3;  // 8 data bits
    port.parity = 0;           // none
}

bool TMainWindow::create_window(const wchar_t* title)
{
    // Set before the call because OnCreate runs inside it; it stays set when creation fails.
    created = true;
    const platform::Size desktop = platform::desktop_size();
    // The address of this local is the creation parameter, so it is good only until
    // create_app_window returns.
    MyWindow* self = this;
    // OnCreate runs inside this call, on WM_CREATE.
    HWND window = platform::create_app_window(
        module_instance(), kWindowClassName, title ? title : L"", layout::centred(desktop.width, kInitialWidth),
        layout::centred(desktop.height, kInitialHeight), kInitialWidth, kInitialHeight, &self);
    // OnCreate has stored the handle already; taking the result as well makes hwnd null when
    // creation fails after that.
    hwnd = window;
    return window != nullptr;
}

void TMainWindow::centre_on_desktop()
{
    // Centred on the desktop by the content's size, but with its frame never under the taskbar
    // of the monitor it is on.
    const platform::Size desktop = platform::desktop_size();
    const platform::Area area = platform::work_area(hwnd);
    const platform::Size frame = platform::frame_size(hwnd);
    // The position is centred by the content's size but kept inside the work area by the outer
    // size: a content 400 wide with 16 pixels of frame needs 416.
    const int outer_width = static_cast<int>(width) + frame.width;
    const int outer_height = static_cast<int>(height) + frame.height;
    platform::move_window(hwnd,
                          layout::within_work_area(layout::centred(desktop.width, static_cast<int>(width)), outer_width,
                                                   area.left, area.size.width),
                          layout::within_work_area(layout::centred(desktop.height, static_cast<int>(height)),
                                                   outer_height, area.top, area.size.height));
}

void TMainWindow::post_status1(const std::wstring& text) { post_status(status_line1, 0, text); }

void TMainWindow::post_status2(const std::wstring& text) { post_status(status_line2, 1, text); }

// The text stays in the StatusLine; the message carries only which line to refresh, 0 for the
// first and 1 for the second. A failed post must be reported back, or the line would go on waiting
// for a message that never comes and ask for no other.
void TMainWindow::post_status(StatusLine& line, WPARAM which, const std::wstring& text)
{
    if (line.set_pending(text) && !post_message(hwnd, msg_status_text, which, 0))
        line.post_failed();
}

// The same scheme for a number: the position waits in `value`, the message only says that there is
// something to fetch, and a failed post is reported so that a later position can post again.
void TMainWindow::post_latest(LatestValue& value, unsigned position, UINT message, WPARAM wparam)
{
    if (value.offer(position) && !post_message(hwnd, message, wparam, 0))
        value.post_failed();
}

// For the user-interface thread only. A status message still on its way then finds the text
// already shown and changes nothing.
void TMainWindow::set_status2_now(const std::wstring& text) { status_line2.set_now(text); }

void TMainWindow::post_bar_position(bool small_bar, unsigned value)
{
    // The bars have their windows even while the buttons stand in the row, so a window handle
    // alone does not show that the progress column is in use; buttons_shown does.
    if (!process || process->buttons_shown || !process->progress_column)
        return;
    const auto& bar = small_bar ? process->progress_column->bar_small : process->progress_column->bar_normal;
    if (!bar || !bar->enabled || bar->hwnd == nullptr)
        return;
    // The window's thread moves the bar to the latest position when the message comes, and the
    // taskbar button with the transfer bar (the taskbar object belongs to that thread).
    post_latest(small_bar ? bar_small_position : bar_normal_position, value, msg_bar_position, small_bar ? 0 : 1);
}

void TMainWindow::report_result(std::uint8_t code)
{
    // The code is stored and noted before the message is posted, so both places hold it by the
    // time the window's thread handles the message.
    result_code = code;
    end_on_terminate::note_device_result(code);
    // Never lost: without its message the window would wait for ever and exit with "no result".
    if (!post_message(hwnd, msg_final_result, code, 0))
        result_unposted = true;
}

void TMainWindow::report_port_failure()
{
    // Never lost: without it the update would stall on "Нет ответа" with the port gone.
    if (!post_message(hwnd, msg_port_failed, 0, 0))
        port_failure_unposted = true;
}

void TMainWindow::report_silence(bool no_device)
{
    platform::post_window_message(hwnd, msg_gave_up, no_device ? 1 : 0, 0);
}

// Posting returns at once and leaves the closing to the window's own thread, so a caller on
// another thread neither waits for it nor destroys the window itself.
void TMainWindow::request_close() { platform::post_window_message(hwnd, WM_CLOSE, 0, 0); }

// Returns nullptr when the timer list is gone or gives no timer, so a caller has to test the
// result before starting it.
std::shared_ptr<EngineTimer> TMainWindow::create_timer()
{
    const std::shared_ptr<MyListWindowTimer> list = timer_list.lock();
    std::shared_ptr<MyWindowTimer> timer = list ? list->create_timer() : nullptr;
    if (!timer)
        return nullptr;
    return std::make_shared<WindowTimeout>(std::move(timer));
}

void TMainWindow::OnCreate(HWND new_hwnd)
{
    // create_window stores the handle only after this method has returned, while the measuring and
    // the child controls below need it now.
    hwnd = new_hwnd;
    // Created visible, the window shows as soon as this returns, and the shell announces its
    // button then; a message filter (an elevated updater) must let that through beforehand.
    platform::accept_taskbar_button_created(hwnd);
    const SystemMetrics& m = system_metrics();
    const FirmwareImage& image = firmware_image();
    const layout::RowHeights rows =
        layout::row_heights(line_of(hwnd, font_normal_9pt()), line_of(hwnd, font_bold_10pt()),
                            line_of(hwnd, font_bold_12pt()), m.cx_fixed_frame);
    const auto prompt_width =
        static_cast<std::uint32_t>(text_width(hwnd, kEnterAddressPrompt, font_normal_9pt(), m.cy_fixed_frame));
    auto main_column = make_named<VerticalComposier>(L"vertical composier main");
    // Set before the box width is worked out, because the limit below counts these margins as
    // space the comment box cannot have.
    main_column->set_margins(gap(5));
    // Every row but the settings panel is as wide as the comment box, so across the window
    // only the frame and the column's margins are not the box's.
    const platform::Size work_area = platform::work_area_size(hwnd);
    const platform::Size frame = platform::frame_size(hwnd);
    const std::uint32_t box_width = layout::comment_box_width(
        image.comment_width, prompt_width,
        layout::comment_box_limit(
            work_area.width, frame.width + int(main_column->margin_left + main_column->margin_right), prompt_width),
        m.dpi);

    // The height of a box without lines serves as the floor when fit_comment_box_height has to
    // shrink the real one.
    const std::uint32_t empty_box_height =
        layout::comment_box_height(0, rows.line_height_9, m.cy_edge, m.cx_fixed_frame, 0xFFFFFFFFu);
    auto comment = create_comment_box(
        *this, box_width,
        layout::comment_box_height(image.comment_lines, rows.line_height_9, m.cy_edge, m.cx_fixed_frame, 0xFFFFFFFFu));
    build_settings_panel(rows);
    auto status1 =
        create_status_label(*this, L"label status1", kEnterAddressPrompt, font_bold_10pt(), box_width, rows.status_1);
    auto status2 = create_status_label(*this, L"label status2", L"", font_bold_12pt(), box_width, rows.status_2);
    attach_status_lines(status1, status2);
    auto exit_button = create_exit_button(*this, rows.button_9);
    on_command(static_cast<unsigned>(exit_button->control_id),
               window_command(weak_self(), &TMainWindow::on_exit_button));

    set_content(main_column);
    main_column->add_children({comment, spring(), panel, spring()});
    main_column->add_children({status_row_of(status1, status2), spring()});
    // The row stays empty until put_button_column_in_row, which needs the heights of both columns
    // and so must run after they are built.
    button_progress_row = make_named<HorisontalComposier>(L"horisontal composier button progress");
    main_column->add_children({button_progress_row, spring(10), exit_button});

    process = std::make_shared<MyProcessContainer>();
    build_button_column(box_width, rows);
    build_progress_column(box_width, rows);
    put_button_column_in_row();
    register_action_buttons();
    process->progress_column->bar_small->set_range(15);
    // The range is the number of packs in the firmware image, so a position of the transfer bar is
    // a count of packs.
    process->progress_column->bar_normal->set_range(image.pack_count);

    // Must follow the filling of the main column: the room left for the comment is found from the
    // least height of the whole content.
    fit_comment_box_height(*comment, work_area.height - frame.height, empty_box_height);

    fixed_width = true;
    fixed_height = true;
    resize(width, height);
    // Set last, when the controls, their handlers and the window's size are in place.
    ready = true;
}

void TMainWindow::fit_comment_box_height(MyEdit& comment, int client_height_available, std::uint32_t floor)
{
    // What the other rows, springs and margins need: a content of 700 pixels with a comment box of
    // 300 leaves 400 for them. The box is only ever cut here, not enlarged, and a cut must be
    // followed by the invalidation so that the new height counts in the layout.
    const std::int32_t rest_of_window = std::int32_t(content->min_height()) - std::int32_t(comment.height);
    const std::uint32_t room = layout::comment_box_limit(client_height_available, rest_of_window, floor);
    if (comment.height > room) {
        comment.height = room;
        comment.invalidate_height();
    }
}

void TMainWindow::build_settings_panel(const layout::RowHeights& rows)
{
    panel = make_named<MyPanel>(L"panel");
    panel->draw_frame = true;
    // The panel's own inset is in 96-DPI pixels and is replaced by its scaled value, so this may
    // be done only once per panel.
    panel->top_inset = gap(panel->top_inset);
    panel->create(*this, font_normal_9pt());
    panel->width_mode = 1;
    panel->height_mode = 1;

    PortSelectCallback on_select = window_callback(weak_self(), &TMainWindow::on_port_selected);
    settings = std::make_shared<MySettingsContainer>();
    // The edge is added twice, for top and bottom: a row of 20 with an edge of 2 gives 24.
    const auto combo_height = rows.row_9 + 2 * static_cast<std::uint32_t>(system_metrics().cy_edge);
    // Moves on_select into the combo box, fills the port list and starts receiving, so the engine
    // must exist by now.
    settings->create(engine.get(), panel, rows.line_height_9, rows.row_9, combo_height, font_normal_9pt(), on_select);
}

void TMainWindow::attach_status_lines(const std::shared_ptr<MyLabel>& status1, const std::shared_ptr<MyLabel>& status2)
{
    // attach() takes the label's present text as the one shown, so the labels must have their text
    // before this. A line that has a label keeps it.
    if (!status_line1.label)
        status_line1.attach(status1);
    if (!status_line2.label)
        status_line2.attach(status2);
    // Line 1: highlight text on the face colour; line 2: tooltip-coloured text on a grey band.
    on_ctl_color(status1->hwnd,
                 [](DeviceContext dc) { return platform::colour_static(dc, COLOR_HIGHLIGHT, COLOR_BTNFACE); });
    on_ctl_color(status2->hwnd,
                 [](DeviceContext dc) { return platform::colour_static(dc, COLOR_INFOBK, COLOR_GRAYTEXT); });
}

void TMainWindow::build_button_column(std::uint32_t box_width, const layout::RowHeights& rows)
{
    // Both buttons get the comment box's width, and the start button a bold font with the row
    // height measured for it. Their control ids are used by register_action_buttons, which runs
    // later.
    MyContainer_Button& column = *process->button_column;
    create_push_button(*this, *column.button_get, box_width, rows.button_9, font_normal_9pt());
    create_push_button(*this, *column.button_start, box_width, rows.button_10, font_bold_10pt());
    column.add_children({column.button_get, spring(), column.button_start});
    column.clear_margins();
}

// The bars are created together with the buttons although the button column is the one put into
// the row first; showing the progress column later needs no new windows, and its height is known
// in advance.
void TMainWindow::build_progress_column(std::uint32_t box_width, const layout::RowHeights& rows)
{
    MyContainer_Progress& column = *process->progress_column;
    column.bar_small->create(*this, font_normal_9pt(), box_width, layout::small_bar_height(rows.row_9));
    column.bar_normal->create(*this, font_normal_9pt(), box_width, rows.row_9);
    auto separator = std::make_shared<VerticalSeparator>();
    separator->height = gap(5);
    column.add_children({column.bar_small, separator, column.bar_normal, spring()});
    column.clear_margins();
}

void TMainWindow::register_action_buttons()
{
    const MyContainer_Button& column = *process->button_column;
    on_command(static_cast<unsigned>(column.button_get->control_id),
               window_command(weak_self(), &TMainWindow::on_query_button));
    on_command(static_cast<unsigned>(column.button_start->control_id),
               window_command(weak_self(), &TMainWindow::on_start_button));
}

void TMainWindow::put_button_column_in_row()
{
    // The row keeps the height of the taller column, so switching columns moves nothing below it.
    const std::uint32_t row_height =
        std::max(process->button_column->min_height(), process->progress_column->min_height());
    // From here on post_bar_position drops the engine's bar positions, until the progress column
    // takes the row.
    process->buttons_shown = true;
    button_progress_row->add_children({process->button_column});
    button_progress_row->clear_margins();
    // With columns of 60 and 45 pixels the row is fixed at 60. The invalidation comes last, so
    // that the layout works from the new height and mode.
    button_progress_row->height = row_height;
    button_progress_row->fixed_height_value = row_height;
    button_progress_row->height_mode = 0;
    button_progress_row->invalidate_all();
}
