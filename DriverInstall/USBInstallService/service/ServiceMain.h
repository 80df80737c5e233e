#pragma once
#include <cstdint>

// The service main function the dispatcher runs on a thread of its own.
void ServiceMain(unsigned argc, wchar_t** argv);
// The control handler: stop sets the stop event; every other control is ignored.
void ServiceCtrlHandler(std::uint32_t control);
