// The memory primitives: collections (130, 131), become (128, 72),
// identity hash (75), enumeration (77, 78, 138, 139), objectPointsTo (132),
// the special objects array (129) and the VM parameters (254).
#pragma once

namespace prims {

void primitiveFullGC();                // 130
void primitiveIncrementalGC();         // 131
void primitiveArrayBecome();           // 128
void primitiveArrayBecomeOneWay();     // 72
void primitiveAsOop();                 // 75
void primitiveSomeInstance();          // 77
void primitiveNextInstance();          // 78
void primitiveSomeObject();            // 138
void primitiveNextObject();            // 139
void primitiveObjectPointsTo();        // 132
void primitiveSpecialObjectsOop();     // 129
void primitiveVMParameter();           // 254

}  // namespace prims
