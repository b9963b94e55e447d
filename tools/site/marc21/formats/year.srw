[HeaderNumber]
1
[KeyOptions]
4
0
if val(v8*7.4) >= 1000 then &uf('+7W33#',v8*7.4) else &uf('+7W33#',&uf('+960.4#',&uf('G1#',v260^c,v264^c))),if val(g33) < 1000 then &uf('+7W33#',&uf('+960.4#',&uf('G1#',&uf('GC ',&uf('G1#',v260^c,v264^c))))),if val(g33) < 1000 then &uf('+7W33#') fi fi fi,g33
30
0
&uf('+7W30#',&uf('+960*',v245*1.1,'#',v245^a)),if &uf('+961.1#',&uf('+7R30,1')) = ' ' then &uf('+7W30#',&uf('+961*1#',&uf('+7R30,1'))) fi,if s('| /| :| ;| =| ,|') : s('|',&uf('+961.2#',&uf('+7R30,1')),'|') then &uf('+961*2#',&uf('+7R30,1')) else if s('|.|,|/|:|;|') : s('|',&uf('+961.1#',&uf('+7R30,1')),'|') then &uf('+961*1#',&uf('+7R30,1')) else &uf('+7R30,1') fi fi
[HeaderFormat]
'<h3>',if val(v8*7.4) >= 1000 then &uf('+7W33#',v8*7.4) else &uf('+7W33#',&uf('+960.4#',&uf('G1#',v260^c,v264^c))),if val(g33) < 1000 then &uf('+7W33#',&uf('+960.4#',&uf('G1#',&uf('GC ',&uf('G1#',v260^c,v264^c))))),if val(g33) < 1000 then &uf('+7W33#') fi fi fi,if a(g33) then '~~No year~~' else &uf('+3H',g33) fi,'</h3>'
