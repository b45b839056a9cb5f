#include "plugin/selvane_class_desc.h"

#include <new>

#include "plugin/library_entry.h"
#include "plugin/selvane_filter.h"
#include "resources/resource_ids.h"

SelvaneClassDesc TheSelvaneClassDesc;

int SelvaneClassDesc::DescriptorHookA() { return 1; }

void* SelvaneClassDesc::NewFilter(uint32_t) {
    SelvaneFilter* filter = new (std::nothrow) SelvaneFilter();
    // The host reads the pointer as an ImageFilter; hand it exactly that part.
    return filter ? static_cast<ImageFilter*>(filter) : nullptr;
}

int SelvaneClassDesc::DescriptorHookB(uint32_t) { return 0; }
int SelvaneClassDesc::DescriptorHookC(uint32_t) { return 0; }
const char* SelvaneClassDesc::ClassTitle() { return ResourceText(IDS_PRODUCT_NAME); }
uint32_t SelvaneClassDesc::SuperClassCode() { return ImageFilterSuperClass; }
Class_ID SelvaneClassDesc::ClassIdentifier() { return SelvaneClassId; }
const char* SelvaneClassDesc::CategoryTitle() { return ResourceText(IDS_CATEGORY); }
int SelvaneClassDesc::DescriptorHookD(uint32_t) { return 1; }
int SelvaneClassDesc::DescriptorHookE() { return 0; }
void SelvaneClassDesc::DescriptorHookF(uint32_t) {}
void SelvaneClassDesc::DescriptorHookG(uint32_t) {}
int SelvaneClassDesc::DescriptorHookH() { return 0; }
int SelvaneClassDesc::DescriptorHookI(uint32_t) { return 0; }
int SelvaneClassDesc::DescriptorHookJ(uint32_t) { return 0; }
