<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_AT">
<context>
    <name>common</name>
    <message>
        <source>Language</source>
        <translation>Sprache (Österreich)</translation>
    </message>
</context>
</TS>
