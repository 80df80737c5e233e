#pragma once
// The service main function the dispatcher runs on a thread of its own.
void ServiceMain(unsigned argc, wchar_t** argv);
