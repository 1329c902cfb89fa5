#!/usr/bin/python3
# The Modbus/TCP device of the "modbus" check's tests (pymodbus):
# modbus_peer.py PORT [ADDRESS] serves unit 1 on ADDRESS:PORT (127.0.0.1 by
# default, or ::1) with
#   holding registers 100-101 = 0x4148 0x0000 (float32 12.5), 102-103 =
#   0x0000 0x4148 (the same, words swapped), 104 = 0xFFFF, 105-106 =
#   0x0001 0x0002 (uint32 65538);
#   coils 0-9 = 1 0 1 1 0 0 0 0 1 1, discrete inputs 0-9 the inverse;
#   input registers 0-1 = 7 300.
# Addresses past 199 answer exception 2. pymodbus counts the blocks from 1.
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartTcpServer

port = int(sys.argv[1])
address = sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1"
coils = [1, 0, 1, 1, 0, 0, 0, 0, 1, 1]
hr = ModbusSequentialDataBlock(1, [0] * 200)
hr.setValues(101, [0x4148, 0x0000, 0x0000, 0x4148, 0xFFFF, 0x0001, 0x0002])
co = ModbusSequentialDataBlock(1, [0] * 200)
co.setValues(1, coils)
di = ModbusSequentialDataBlock(1, [0] * 200)
di.setValues(1, [1 - c for c in coils])
ir = ModbusSequentialDataBlock(1, [0] * 200)
ir.setValues(1, [7, 300])
store = ModbusSlaveContext(di=di, co=co, hr=hr, ir=ir)
StartTcpServer(context=ModbusServerContext(slaves=store, single=True), address=(address, port))
