// The SHAPE extension.
#pragma once

void InitShapeExtension();
