// No include guard: included again after every SDK header that may define these macros.
// Add a name here when the seam gets a function whose name the SDK turns into a macro.
#undef CreateFile
#undef CreateDirectory
#undef DeleteFile
#undef GetFileAttributes
#undef GetModuleFileName
#undef RegisterTraceGuids
#undef StartServiceCtrlDispatcher
#undef RegisterServiceCtrlHandler
#undef CreateEvent
#undef CM_Get_Device_Interface_List
#undef CM_Get_Device_Interface_List_Size
