#pragma once
/// The host's class-descriptor interface: what a plug-in library hands out for
/// each class it holds, through which the host identifies the class and creates
/// its objects.

#include <cstdint>

/// A class identifier: two unsigned 32-bit words, first then second.
struct Class_ID {
    uint32_t first;
    uint32_t second;
};

constexpr bool operator==(Class_ID a, Class_ID b) {
    return a.first == b.first && a.second == b.second;
}
constexpr bool operator!=(Class_ID a, Class_ID b) { return !(a == b); }

/// Super-class code of image filters: NewFilter's objects are ImageFilters.
constexpr uint32_t ImageFilterSuperClass = 0x0E00;

/// The host calls these operations by their place in the table, so their order is
/// fixed and there are exactly these fifteen. There is no virtual destructor: the
/// host never deletes a descriptor, and one would shift every place after it.
/// The hooks' questions belong to the host; each descriptor gives fixed answers.
class ClassDesc {
public:
    virtual int DescriptorHookA() = 0;
    /// A new object of the class, owned by the caller; null when memory is short.
    /// For the image-filter super-class it points to the object's ImageFilter
    /// part: convert it with static_cast<ImageFilter*>.
    virtual void* NewFilter(uint32_t loading) = 0;
    virtual int DescriptorHookB(uint32_t value) = 0;
    virtual int DescriptorHookC(uint32_t value) = 0;
    /// The class's name; may be null.
    virtual const char* ClassTitle() = 0;
    virtual uint32_t SuperClassCode() = 0;
    virtual Class_ID ClassIdentifier() = 0;
    /// The category the host files the class under; may be null.
    virtual const char* CategoryTitle() = 0;
    virtual int DescriptorHookD(uint32_t value) = 0;
    virtual int DescriptorHookE() = 0;
    virtual void DescriptorHookF(uint32_t value) = 0;
    virtual void DescriptorHookG(uint32_t value) = 0;
    virtual int DescriptorHookH() = 0;
    virtual int DescriptorHookI(uint32_t value) = 0;
    virtual int DescriptorHookJ(uint32_t value) = 0;

protected:
    // Not virtual and not public: nobody deletes a descriptor through this table.
    ~ClassDesc() = default;
};
