// The program's own client of the power-management gateway "IAI1:": register a named client, hold and release a minimum operating point, unregister.
#pragma once

#include "ipm.h"

// Results are IpmResult values: IPM_OK, IPM_ERR_FAILED (the device could not
// be opened or refused the call, or is not open), IPM_ERR_NULL_ARGUMENT,
// IPM_ERR_CLIENT_ID (an id outside IPM_CLIENT_ID_FIRST..IPM_CLIENT_ID_LAST).
// The device stays open while registrations made here remain.
IpmResult IaiClient_Register(const WCHAR *name, IpmClientId *id);
IpmResult IaiClient_Unregister(IpmClientId *id);
IpmResult IaiClient_RequestMinOp(IpmClientId id, OperatingPoint op);
IpmResult IaiClient_ReleaseMinOp(IpmClientId id);
