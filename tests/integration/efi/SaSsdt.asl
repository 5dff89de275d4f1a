// The test's "SaSsdt": a system-memory operation region "SANV" with 32-bit offset and 16-bit
// length placeholders, which the driver points at its NVS area before it installs the table.
DefinitionBlock ("", "SSDT", 2, "SADXET", "SaSsdt ", 0x00001000)
{
    OperationRegion (SANV, SystemMemory, 0xFFFF0000, 0xAA55)
    Field (SANV, AnyAcc, Lock, Preserve)
    {
        IGDS, 32,
        GFXE, 8
    }

    Name (SATV, 0x5A5A)
}
