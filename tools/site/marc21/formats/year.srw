[HeaderNumber]
1
[KeyOptions]
4
0
if val(v8*7.4) >= 1000 then v8*7.4 else &uf('+960.4#',&uf('G1#',v260^c,v264^c)) fi
30
0
if s('| /| :| ;| =| ,|') : s('|',&uf('+961.2#',v245^a),'|') then &uf('+961*2#',v245^a) else if s('|.|,|/|:|;|') : s('|',&uf('+961.1#',v245^a),'|') then &uf('+961*1#',v245^a) else v245^a fi fi
[HeaderFormat]
'<h3>',if s(if val(v8*7.4) >= 1000 then v8*7.4 else &uf('+960.4#',&uf('G1#',v260^c,v264^c)) fi) = '' then '~~No year~~' else &uf('+3H',if val(v8*7.4) >= 1000 then v8*7.4 else &uf('+960.4#',&uf('G1#',v260^c,v264^c)) fi) fi,'</h3>'
