// A time server's side of the shared-memory feed, as a process of its own:
// reads the unit's Global mapping and prints the sample in it.
//   ntp_shm_reader read UNIT          the mapping someone made
//   ntp_shm_reader serve UNIT EVENT   makes it first, as a server started
//                                     before the feed, sets EVENT and reads
//                                     once a sample has come (within 10 s)
// Prints "count valid clock_s clock_us receive_s receive_us precision";
// exits 1 when there is no mapping, 2 when no sample came.
#include "clock/ntp_shm.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 3;
    _setmode(_fileno(stdout), _O_BINARY);
    const std::string mode = argv[1];
    const std::wstring name = L"Global\\NTP" + std::to_wstring(std::atoi(argv[2]));
    HANDLE mapping = nullptr;
    if (mode == "serve") {
        if (argc < 4)
            return 3;
        // Everyone may write, as servers make the units from 2 up.
        SECURITY_DESCRIPTOR open{};
        InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE);
        SECURITY_ATTRIBUTES attributes{sizeof attributes, &open, FALSE};
        mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, sizeof(ShmTime),
                                     name.c_str());
    } else {
        mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    }
    if (mapping == nullptr)
        return 1;
    const auto* shm = static_cast<const ShmTime*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(ShmTime)));
    if (shm == nullptr)
        return 1;
    if (mode == "serve") {
        HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]);
        if (ready == nullptr)
            return 3;
        SetEvent(ready);
        CloseHandle(ready);
        for (int waited = 0; shm->valid == 0; waited += 10) {
            if (waited > 10000)
                return 2;
            Sleep(10);
        }
    }
    std::printf("%d %d %lld %d %lld %d %d\n", shm->count, shm->valid, static_cast<long long>(shm->clockTimeStampSec),
                shm->clockTimeStampUSec, static_cast<long long>(shm->receiveTimeStampSec), shm->receiveTimeStampUSec,
                shm->precision);
    return shm->valid != 0 ? 0 : 2;
}
