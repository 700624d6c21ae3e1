// The shell's taskbar list and COM initialisation behind platform/taskbar.h.
#include "platform/taskbar.h"

#include <objbase.h>
#include <shobjidl.h>

namespace platform {

namespace {

TBPFLAG flag_of(TaskbarState state)
{
    switch (state) {
    case TaskbarState::normal:
        return TBPF_NORMAL;
    case TaskbarState::error:
        return TBPF_ERROR;
    case TaskbarState::none:
        break;
    }
    // Reached for `none` and also for a value outside the enum, so an unexpected state removes the
    // progress display.
    return TBPF_NOPROGRESS;
}

// Takes over the single reference that create_taskbar_button obtained and gives it back in the
// destructor. Copying is deleted because two owners would release that one reference twice.
class ShellTaskbarButton : public TaskbarButton {
public:
    ShellTaskbarButton(HWND owner, ITaskbarList3* shell_list) : window(owner), list(shell_list) {}
    ~ShellTaskbarButton() override { list->Release(); }
    ShellTaskbarButton(const ShellTaskbarButton&) = delete;
    ShellTaskbarButton& operator=(const ShellTaskbarButton&) = delete;

    bool set_progress_value(std::uint64_t completed, std::uint64_t total) override
    {
        return SUCCEEDED(list->SetProgressValue(window, completed, total));
    }
    bool set_progress_state(TaskbarState state) override
    {
        return SUCCEEDED(list->SetProgressState(window, flag_of(state)));
    }

private:
    const HWND window;
    ITaskbarList3* const list;
};

}  // namespace

std::unique_ptr<TaskbarButton> create_taskbar_button(HWND window)
{
    ITaskbarList3* list = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                reinterpret_cast<void**>(&list))) ||
        list == nullptr)
        return nullptr;
    if (FAILED(list->HrInit())) {
        // No wrapper owns the reference yet, so it must be dropped by hand here; after a
        // successful start the wrapper's destructor does it.
        list->Release();
        return nullptr;
    }
    return std::make_unique<ShellTaskbarButton>(window, list);
}

UINT taskbar_button_created_message()
{
    // Registered on the first call only; a 0 from a failed registration is kept as well and not
    // tried again.
    static const UINT id = RegisterWindowMessageW(L"TaskbarButtonCreated");
    return id;
}

void accept_taskbar_button_created(HWND window)
{
    const UINT id = taskbar_button_created_message();
    // 0 is the number of WM_NULL, so after a failed registration the filter is left untouched.
    if (id != 0)
        ChangeWindowMessageFilterEx(window, id, MSGFLT_ALLOW, nullptr);
}

// OLE 1 DDE support is turned off, as the shell's documentation advises for its objects.
ComApartment::ComApartment()
    : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
{}

ComApartment::~ComApartment()
{
    // Each successful CoInitializeEx needs its own CoUninitialize, including one returning S_FALSE
    // because the thread was already initialised.
    if (initialised_)
        CoUninitialize();
}

}  // namespace platform
