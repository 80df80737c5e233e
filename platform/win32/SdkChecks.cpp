// The seam's portable constants must be the SDK's values.
#include "platform/win32/windows_clean.h"
#include <evntrace.h>

#include "platform/win32/undef_sdk_names.h"

#include "platform/event_log.h"
#include "platform/files.h"
#include "platform/jobs.h"
#include "platform/trace.h"
#include "platform/types.h"

namespace platform {
static_assert(kGenericRead == GENERIC_READ && kGenericWrite == GENERIC_WRITE);
static_assert(kFileAppendData == FILE_APPEND_DATA && kFileWriteData == FILE_WRITE_DATA);
static_assert(kFileReadData == FILE_READ_DATA && kFileListDirectory == FILE_LIST_DIRECTORY && kFileReadAttributes == FILE_READ_ATTRIBUTES);
static_assert(kFileShareRead == FILE_SHARE_READ && kFileShareWrite == FILE_SHARE_WRITE);
static_assert(kCreateNew == CREATE_NEW && kOpenExisting == OPEN_EXISTING && kOpenAlways == OPEN_ALWAYS);
static_assert(kFileFlagOpenReparsePoint == FILE_FLAG_OPEN_REPARSE_POINT);
static_assert(kFileFlagBackupSemantics == FILE_FLAG_BACKUP_SEMANTICS);
static_assert(kFileAttributeReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT);
static_assert(kFileAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(kWmiEnableEvents == WMI_ENABLE_EVENTS && kWmiDisableEvents == WMI_DISABLE_EVENTS);
static_assert(kTraceMessageSequence == TRACE_MESSAGE_SEQUENCE && kTraceMessageGuid == TRACE_MESSAGE_GUID);
static_assert(kTraceMessageTimestamp == TRACE_MESSAGE_TIMESTAMP);
static_assert(kTraceMessageSystemInfo == TRACE_MESSAGE_SYSTEMINFO);
static_assert(kErrorNotAllAssigned == ERROR_NOT_ALL_ASSIGNED);
static_assert(kErrorFailedServiceControllerConnect == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
static_assert(kEventlogErrorType == EVENTLOG_ERROR_TYPE && kEventlogWarningType == EVENTLOG_WARNING_TYPE);
static_assert(kEventlogInformationType == EVENTLOG_INFORMATION_TYPE);
static_assert(kErrorMrMidNotFound == ERROR_MR_MID_NOT_FOUND);
static_assert(kCreateSuspended == CREATE_SUSPENDED);
static_assert(kJobObjectLimitKillOnJobClose == JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE);
static_assert(kJobObjectLimitSilentBreakawayOk == JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK);
static_assert(kJobObjectExtendedLimitInformation == JobObjectExtendedLimitInformation);
static_assert(kJobObjectExtendedLimitInformationSize == sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION));
static_assert(kResumeThreadFailed == static_cast<DWORD>(-1));
}  // namespace platform
