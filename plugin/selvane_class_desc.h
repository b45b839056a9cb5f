#pragma once
/// The library's one class descriptor: it identifies the filter class to the host
/// and creates SelvaneFilter objects.

#include <cstdint>

#include "host/class_desc.h"

/// The filter class's identifier.
constexpr Class_ID SelvaneClassId = {0x07C17A42, 0x79156E4C};

class SelvaneClassDesc final : public ClassDesc {
public:
    // constexpr, so the descriptor is constant-initialised: it exists before any
    // code of the library runs and needs no destruction at unload.
    constexpr SelvaneClassDesc() = default;

    int DescriptorHookA() override;
    /// A new SelvaneFilter with the default settings, as its ImageFilter part;
    /// null when memory is short.
    void* NewFilter(uint32_t loading) override;
    int DescriptorHookB(uint32_t value) override;
    int DescriptorHookC(uint32_t value) override;
    /// String-table entry 1.
    const char* ClassTitle() override;
    uint32_t SuperClassCode() override;
    Class_ID ClassIdentifier() override;
    /// String-table entry 5.
    const char* CategoryTitle() override;
    int DescriptorHookD(uint32_t value) override;
    int DescriptorHookE() override;
    void DescriptorHookF(uint32_t value) override;
    void DescriptorHookG(uint32_t value) override;
    int DescriptorHookH() override;
    int DescriptorHookI(uint32_t value) override;
    int DescriptorHookJ(uint32_t value) override;
};

/// The single descriptor, from load to unload.
extern SelvaneClassDesc TheSelvaneClassDesc;
