// A table with another OEM table ID in the same firmware file, ahead of "SaSsdt": the driver
// must pass over it, although it has a "SANV" region too.
DefinitionBlock ("", "SSDT", 2, "SADXET", "SaDecoy", 0x00001000)
{
    OperationRegion (SANV, SystemMemory, 0xFFFF0000, 0xAA55)
    Field (SANV, AnyAcc, Lock, Preserve)
    {
        DCOY, 32
    }
}
