// Adapter set-up and halt, configuration and the MAC address, link state and the PHY power modes.
#include "nic.h"

#include <wcstr.h>

namespace {

const BYTE kDefaultMac[NIC_MAC_LENGTH] = {0x00, 0x13, 0x20, 0xF4, 0x98, 0x03};
const NDIS_PHYSICAL_ADDRESS kHighest = NDIS_PHYSICAL_ADDRESS_CONST(-1, -1);

struct KeywordCode {
    const WCHAR *text;
    DWORD code;
};

const KeywordCode kDuplexCodes[] = {
    {TEXT("AUTO-NEGOTIATION"), NIC_KEYWORD_AUTO},
    {TEXT("DEFAULT"), NIC_KEYWORD_DEFAULT},
    {TEXT("FULL"), 1},
    {TEXT("HALF"), 0},
};

const KeywordCode kSpeedCodes[] = {
    {TEXT("AUTO-NEGOTIATION"), NIC_KEYWORD_AUTO},
    {TEXT("DEFAULT"), NIC_KEYWORD_DEFAULT},
    {TEXT("100"), NIC_SPEED_100},
    {TEXT("10"), NIC_SPEED_10},
};

// The keyword as a string mapped by the table (case ignored); fallback
// when it is missing or names nothing in the table.
template <size_t N>
DWORD ReadCode(NDIS_HANDLE config, NDIS_STRING keyword, const KeywordCode (&codes)[N], DWORD fallback)
{
    NDIS_STATUS status;
    PNDIS_CONFIGURATION_PARAMETER p = nullptr;
    NdisReadConfiguration(&status, &p, config, &keyword, NdisParameterString);
    if (status != NDIS_STATUS_SUCCESS || !p->ParameterData.StringData.Buffer)
        return fallback;
    WCHAR text[32] = {};
    DWORD chars = p->ParameterData.StringData.Length / sizeof(WCHAR);
    if (chars >= 32)
        return fallback;
    NdisMoveMemory(text, p->ParameterData.StringData.Buffer, chars * sizeof(WCHAR));
    for (const KeywordCode &c : codes) {
        if (_wcsicmp(text, c.text) == 0)
            return c.code;
    }
    return fallback;
}

BOOL ReadInteger(NDIS_HANDLE config, NDIS_STRING keyword, DWORD *value)
{
    NDIS_STATUS status;
    PNDIS_CONFIGURATION_PARAMETER p = nullptr;
    NdisReadConfiguration(&status, &p, config, &keyword, NdisParameterInteger);
    if (status != NDIS_STATUS_SUCCESS)
        return FALSE;
    *value = p->ParameterData.IntegerData;
    return TRUE;
}

void ReadBootMac(NicAdapter *adapter)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("System\\ZOV\\Boot"), 0, 0, &key) != ERROR_SUCCESS)
        return;
    WCHAR text[24] = {};
    DWORD size = sizeof(text);
    if (RegQueryValueExW(key, TEXT("_MAC"), nullptr, nullptr, reinterpret_cast<BYTE *>(text), &size) ==
        ERROR_SUCCESS) {
        for (DWORD i = 0; i < NIC_MAC_LENGTH; ++i)
            adapter->mac[i] = NicParseHexByte(text[3 * i], text[3 * i + 1]);
    }
    RegCloseKey(key);
}

void Indicate(NicAdapter *adapter, NDIS_STATUS status)
{
    NdisMIndicateStatus(adapter->handle, status, nullptr, 0);
    NdisMIndicateStatusComplete(adapter->handle);
}

// Stops the DMA and holds the PHY in reset.  With the DMA stopped, nothing
// enters the rings while the PHY is held or while it comes back, so leaving
// D3 rebuilds idle rings and then takes the frames waiting, in order.
void HoldPhy(NicAdapter *adapter)
{
    // A control register that cannot be read is not written back later.
    USHORT control = 0;
    adapter->savedPhyControlValid = MfuPhyReadStatus(MFU_PHY_CONTROL, &control) == MFU_STATUS_SUCCESS;
    adapter->savedPhyControl = control;
    (void)MfuResetController();
    CPLDAction(CPLD_ACTION_PHY_RESET, 1);
    adapter->phyHeld = 1;
}

// Releases the PHY from reset and brings the unit up again with the PHY
// control register it had.  Frames the DMA completed before it stopped
// and that were not indicated go with the old ring: counted as dropped.
void ReleasePhy(NicAdapter *adapter)
{
    adapter->counters[NIC_RCV_NO_BUFFER] += MfuReceivePending();
    CPLDAction(CPLD_ACTION_PHY_RESET, 0);
    MfuBringUp(TRUE);
    if (adapter->savedPhyControlValid)
        MfuPhyWrite(MFU_PHY_CONTROL, USHORT(adapter->savedPhyControl));
    adapter->phyHeld = 0;
}

} // namespace

BYTE NicParseHexByte(WCHAR high, WCHAR low)
{
    auto value = [](WCHAR c) -> BYTE {
        if (c >= '0' && c <= '9')
            return BYTE(c - '0');
        if (c >= 'a' && c <= 'f')
            return BYTE(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return BYTE(c - 'A' + 10);
        return 0;
    };
    return BYTE(value(high) * 16 + value(low));
}

NDIS_STATUS NicReadConfiguration(NicAdapter *adapter, NDIS_HANDLE WrapperConfigurationContext)
{
    adapter->interruptVector = NIC_DEFAULT_INTERRUPT;
    adapter->lookahead = NIC_MAX_FRAME;
    adapter->mediaState = NIC_MEDIA_DISCONNECTED;
    adapter->linkSpeed = NIC_SPEED_100;
    NdisMoveMemory(adapter->mac, kDefaultMac, NIC_MAC_LENGTH);
    ReadBootMac(adapter);

    NDIS_STATUS status;
    NDIS_HANDLE config = nullptr;
    NdisOpenConfiguration(&status, &config, WrapperConfigurationContext);
    if (status != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_FAILURE;
    DWORD value;
    if (!ReadInteger(config, NDIS_STRING_CONST("BusType"), &value)) {
        NdisCloseConfiguration(config);
        return NDIS_STATUS_FAILURE;
    }
    adapter->busType = USHORT(value);
    if (!ReadInteger(config, NDIS_STRING_CONST("BusNumber"), &value)) {
        NdisCloseConfiguration(config);
        return NDIS_STATUS_FAILURE;
    }
    adapter->busNumber = USHORT(value);
    // Kept only until the first link-state update overwrites them.
    adapter->duplex = BYTE(ReadCode(config, NDIS_STRING_CONST("DUPLEX"), kDuplexCodes, NIC_KEYWORD_DEFAULT));
    adapter->linkSpeed = ReadCode(config, NDIS_STRING_CONST("SPEED"), kSpeedCodes, NIC_KEYWORD_DEFAULT);
    if (ReadInteger(config, NDIS_STRING_CONST("InterruptNumber"), &value))
        adapter->interruptVector = USHORT(value);
    PVOID address = nullptr;
    UINT length = 0;
    NdisReadNetworkAddress(&status, &address, &length, config);
    if (status == NDIS_STATUS_SUCCESS && length == NIC_MAC_LENGTH)
        NdisMoveMemory(adapter->mac, address, NIC_MAC_LENGTH);
    adapter->energyPowerDown = NIC_DEFAULT_ENERGY_POWER_DOWN;
    if (ReadInteger(config, NDIS_STRING_CONST("EnergyPowerDown"), &value))
        adapter->energyPowerDown = value;
    NdisCloseConfiguration(config);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NicInitialize(PNDIS_STATUS, PUINT SelectedMediumIndex, PNDIS_MEDIUM MediumArray, UINT MediumArraySize,
                          NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE WrapperConfigurationContext)
{
    UINT medium = 0;
    while (medium < MediumArraySize && MediumArray[medium] != NdisMedium802_3)
        ++medium;
    if (medium == MediumArraySize)
        return NDIS_STATUS_UNSUPPORTED_MEDIA;
    *SelectedMediumIndex = medium;

    // There is one unit: a second adapter (a second bind, or a second
    // instance in the registry) must leave the running one alone.
    if (!MfuClaim()) {
        RETAILMSG(1, (TEXT("FASTNIC: the Ethernet unit is in use by another adapter\r\n")));
        return NDIS_STATUS_FAILURE;
    }
    MfuContext *hw = MfuBringUp(FALSE);
    if (!hw) {
        RETAILMSG(1, (TEXT("FASTNIC: hardware bring-up failed\r\n")));
        MfuRelease();
        return NDIS_STATUS_FAILURE;
    }
    NicAdapter *adapter = nullptr;
    if (NdisAllocateMemory(reinterpret_cast<PVOID *>(&adapter), sizeof(NicAdapter), 0, kHighest) !=
        NDIS_STATUS_SUCCESS) {
        MfuRelease();
        return NDIS_STATUS_RESOURCES;
    }
    NdisZeroMemory(adapter, sizeof(NicAdapter));
    InitializeCriticalSection(&adapter->lock);
    InitializeCriticalSection(&adapter->linkLock);
    adapter->lockReady = TRUE;
    adapter->handle = MiniportAdapterHandle;
    adapter->hardwareState = NIC_HW_INITIALISING;
    adapter->hw = hw;

    NDIS_STATUS status = NicReadConfiguration(adapter, WrapperConfigurationContext);
    if (status != NDIS_STATUS_SUCCESS) {
        RETAILMSG(1, (TEXT("FASTNIC: configuration incomplete\r\n")));
        NicHalt(adapter);
        return NDIS_STATUS_FAILURE;
    }
    NdisMSetAttributesEx(MiniportAdapterHandle, adapter, 0, 0, Internal);
    status = NdisMRegisterInterrupt(&adapter->interrupt, MiniportAdapterHandle, adapter->interruptVector,
                                    adapter->interruptVector, FALSE, FALSE, NdisInterruptLatched);
    if (status != NDIS_STATUS_SUCCESS) {
        RETAILMSG(1, (TEXT("FASTNIC: NdisMRegisterInterrupt failed, 0x%08x\r\n"), status));
        NicHalt(adapter);
        return status;
    }
    adapter->interruptRegistered = TRUE;
    PVOID buffer = nullptr;
    if (NdisAllocateMemory(&buffer, NIC_RECEIVE_BUFFER_SIZE, 0, kHighest) != NDIS_STATUS_SUCCESS) {
        NicHalt(adapter);
        return NDIS_STATUS_FAILURE;
    }
    adapter->receiveBuffer = static_cast<BYTE *>(buffer);
    NicStartAdapter(adapter);
    adapter->hardwareState = NIC_HW_READY;

    if (IpmClient_Register(TEXT("MFU"), &adapter->ipmClientId) == 0) {
        adapter->ipmRegistered = TRUE;
        // No low-power mode while the adapter is loaded.
        IpmClient_SetLpmApproval(adapter->ipmClientId, 0);
    }
    NicSetPowerMode(adapter, NicPowerModeOf(adapter, NdisDeviceStateD0));
    return NDIS_STATUS_SUCCESS;
}

BOOL NicStartAdapter(NicAdapter *adapter)
{
    adapter->hardwareState = NIC_HW_RESETTING;
    NdisZeroMemory(adapter->counters, sizeof(adapter->counters));
    NicUpdateLinkState(adapter);
    adapter->hardwareState = NIC_HW_READY;
    return TRUE;
}

// Undoes what initialisation took, in reverse order; copes with an
// adapter that got only part of the way.
void NicHalt(NDIS_HANDLE MiniportAdapterContext)
{
    auto *adapter = static_cast<NicAdapter *>(MiniportAdapterContext);
    if (!adapter)
        return;
    if (adapter->ipmRegistered) {
        IpmClient_Unregister(&adapter->ipmClientId);
        adapter->ipmRegistered = FALSE;
    }
    NicFreeAdapter(adapter);
}

void NicFreeAdapter(NicAdapter *adapter)
{
    // The interrupt thread must be gone before the lock it takes.
    if (adapter->interruptRegistered) {
        NdisMDeregisterInterrupt(&adapter->interrupt);
        adapter->interruptRegistered = FALSE;
    }
    MfuRelease();
    if (adapter->receiveBuffer)
        NdisFreeMemory(adapter->receiveBuffer, NIC_RECEIVE_BUFFER_SIZE, 0);
    if (adapter->lockReady) {
        DeleteCriticalSection(&adapter->linkLock);
        DeleteCriticalSection(&adapter->lock);
    }
    NdisFreeMemory(adapter, sizeof(NicAdapter), 0);
}

void NicUpdateLinkState(NicAdapter *adapter)
{
    // The interrupt path and the media query may both get here; one lock
    // makes each change indicated once.
    EnterCriticalSection(&adapter->linkLock);
    DWORD port = MfuReadPortStatus();
    adapter->linkSpeed = (port & MFU_PORT_100MB) ? NIC_SPEED_100 : NIC_SPEED_10;
    adapter->duplex = (port & MFU_PORT_FULL_DUPLEX) ? 1 : 0;
    if (port & MFU_PORT_LINK_UP) {
        if (adapter->mediaState != NIC_MEDIA_CONNECTED) {
            adapter->mediaState = NIC_MEDIA_CONNECTED;
            Indicate(adapter, NDIS_STATUS_MEDIA_CONNECT);
        }
    } else if (adapter->mediaState != NIC_MEDIA_DISCONNECTED) {
        adapter->mediaState = NIC_MEDIA_DISCONNECTED;
        Indicate(adapter, NDIS_STATUS_MEDIA_DISCONNECT);
    }
    LeaveCriticalSection(&adapter->linkLock);
}

DWORD NicPowerModeOf(const NicAdapter *adapter, DWORD deviceState)
{
    switch (deviceState) {
    case NdisDeviceStateD0:
        return adapter->energyPowerDown == 0 ? NIC_POWER_RUN_ENERGY : NIC_POWER_RUN;
    case NdisDeviceStateD1:
        return adapter->energyPowerDown <= 1 ? NIC_POWER_RUN_ENERGY : NIC_POWER_RUN;
    case NdisDeviceStateD2:
        return adapter->energyPowerDown <= 2 ? NIC_POWER_RUN_ENERGY : NIC_POWER_RUN;
    default:
        return NIC_POWER_PHY_HELD;
    }
}

void NicSetPowerMode(NicAdapter *adapter, DWORD mode)
{
    EnterCriticalSection(&adapter->lock);
    if (mode == NIC_POWER_PHY_HELD) {
        if (!adapter->phyHeld)
            HoldPhy(adapter);
    } else if (mode == NIC_POWER_RUN_ENERGY) {
        if (adapter->phyHeld) {
            ReleasePhy(adapter);
            adapter->energyDetect = 0;
        }
        if (!adapter->energyDetect) {
            MfuPhySetBit(NIC_PHY_POWER_REG, NIC_PHY_ENERGY_BIT);
            adapter->energyDetect = 1;
        }
    } else {
        if (adapter->phyHeld)
            ReleasePhy(adapter);
        if (adapter->energyDetect) {
            MfuPhyClearBit(NIC_PHY_POWER_REG, NIC_PHY_ENERGY_BIT);
            adapter->energyDetect = 0;
        }
    }
    LeaveCriticalSection(&adapter->lock);
}
