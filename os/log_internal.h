/*
 * Declares the va_list forms beneath the log and error-box calls.
 */
#pragma once
#include <cstdarg>

void WriteLogV(const char* format, va_list args);
void ShowErrorV(const char* format, va_list args);
