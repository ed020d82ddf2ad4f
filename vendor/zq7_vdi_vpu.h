#pragma once

// The VPU driver library libzq7_vdi_vpu as this library sees it: the operations it calls and the
// records it exchanges with them. The driver is the maker's C library; on the host the VPU
// simulator under host/vdi_vpu implements exactly these declarations.
//
// Every call passes 0 as the core index: the library drives a single VPU.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Status that VPU_Init returns when the VPU is already initialised; the library treats it as
// success.
#define ZQ7_VPU_ALREADY_INITIALISED 12

// Parameter record of VPU_Init: five 32-bit words, 20 bytes.
typedef struct VpuInitParam {
    uint32_t fwLogSetting;       // word 0: firmware log setting (gLogFw), 0 for no firmware log
    uint32_t reserved1;          // word 1: 0
    uint32_t enable;             // word 2: 1
    uint32_t reserved3;          // word 3: 0
    uint32_t fwLogToUartThread;  // word 4: 1 when the firmware log goes through the UART thread
} VpuInitParam;

// Attribute record that VPU_GetAttr returns. The library reads only the core count.
typedef struct VpuAttr {
    uint32_t productId;
    uint32_t productNumber;
    char productName[8];
    uint32_t productVersion;
    uint32_t fwVersion;
    uint32_t customerId;
    uint32_t supportDecoders;
    uint32_t supportEncoders;
    uint32_t supportBackbone;
    uint32_t numberOfVCores;  // byte offset 40: number of VPU cores
    uint32_t maxClockHz;
    uint32_t reserved[6];
} VpuAttr;

// Descriptor of the buffer that vdi_coredump writes the VPU state into: six 64-bit words.
typedef struct VpuDumpDesc {
    uint64_t size;       // word 0: buffer length in bytes
    uint64_t fd;         // word 1: DMA-BUF descriptor of the buffer (low 32 bits)
    uint64_t reserved2;  // word 2: 0
    uint64_t reserved3;  // word 3: 0
    uint64_t virtAddr;   // word 4: address of the buffer's mapping in this process
    uint64_t reserved5;  // word 5: 0
} VpuDumpDesc;

void* osal_memset(void* dst, int32_t value, size_t count);

// 0: initialised; ZQ7_VPU_ALREADY_INITIALISED: already initialised; other: failure.
int32_t VPU_Init(VpuInitParam* param, uint32_t coreIdx);
int32_t VPU_DeInit(uint32_t coreIdx);
// Readable at every call, also before VPU_Init.
const VpuAttr* VPU_GetAttr(uint32_t coreIdx);
int32_t VPU_GetVersionInfo(uint32_t coreIdx, uint32_t* versionInfo, uint32_t* revision,
                           uint32_t* productId);
// Votes; a negative status is a refusal.
int32_t vdi_set_clock_freq(uint32_t coreIdx, uint32_t clockHz);
int32_t vdi_set_bandwidth(uint32_t coreIdx, uint32_t readAvgKbps, uint32_t readPeakKbps,
                          uint32_t writeAvgKbps, uint32_t writePeakKbps);
// Writes the VPU state into the described buffer; reason is NUL-terminated text.
int32_t vdi_coredump(uint32_t coreIdx, const VpuDumpDesc* desc, const char* reason);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(VpuInitParam) == 20, "VPU_Init takes five 32-bit words");
static_assert(offsetof(VpuAttr, numberOfVCores) == 40, "core count sits at byte offset 40");
static_assert(sizeof(VpuDumpDesc) == 48, "the dump descriptor is six 64-bit words");
#endif
