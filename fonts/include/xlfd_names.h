// X Logical Font Description names: the size fields, scalable forms and scaled instances.
#pragma once
#include <cstddef>
#include <cstdint>

struct FontRecord;

// The five size fields of an XLFD name; -1 stands for "*".
struct ScalableFields {
  int32_t pixelSize;
  int32_t pointSize;  // decipoints
  int32_t xResolution;
  int32_t yResolution;
  int32_t averageWidth;  // tenths of a pixel
};

enum XlfdParseMode : int {
  kXlfdParseOnly = 0,
  kXlfdWildSizes = 1,  // sizes rewritten to "*"
  kXlfdScalableForm = 2,  // pixel, point and average width "0", resolutions "*"
  kXlfdFillSizes = 3,  // the fields given (0 or more) written into the name
};

int CountDashes(const char* text, size_t length);
// At a '-': reads the number that follows ("*" is -1, nothing 0) and returns the next '-', or null when
// the field is not a number (or too large for 32 bits) or no '-' follows.
const char* ParseXlfdNumber(const char* dash, int32_t* value);
// 1 for a well-formed 14-field name, else 0. Modes 1-3 rewrite the name in place; capacity is the size of
// its buffer, and a rewrite that would not fit (with its NUL) leaves the name as it was and returns 0.
int ParseXlfdName(char* name, size_t capacity, ScalableFields* fields, int mode);
// Writes the five size values into a 14-field name in place; 0 when it is not one or would not fit.
int RewriteXlfdSizes(char* name, size_t capacity, const ScalableFields* fields);
// Completes the size fields from each other and the defaults; 0 when the given sizes contradict.
int CompleteScalableFields(ScalableFields* fields, const ScalableFields* defaults);
bool SameScalableFields(const ScalableFields* a, const ScalableFields* b);

// The scaled instances of a scalable entry.
struct ScaledInstance {
  ScalableFields fields;
  uint32_t link;
  FontRecord* font;
};
struct ScaledInstanceList {
  int32_t count;
  int32_t capacity;
  ScaledInstance* instances;
};
ScaledInstance* FindWinScaledInstance(ScaledInstanceList* list, const ScalableFields* fields);
int AddWinScaledInstance(ScaledInstanceList* list, const ScalableFields* fields, FontRecord* font, uint32_t link);
void RemoveWinScaledInstance(ScaledInstanceList* list, FontRecord* font);
void FreeScaledInstances(ScaledInstanceList* list);
