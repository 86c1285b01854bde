<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_AT">
<context>
    <name>all_in_one</name>
    <message>
        <source>Address Book</source>
        <translation>Adressbuch</translation>
    </message>
</context>
</TS>
